// backup DIR
#include <string>

#include "common/path.h"
#include "ctl/backup.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"

namespace tidewell::ctl {

int Backup(const Invocation& inv) {
  // Reads the first word without a size check, so the minimum of 1 in the command table must have
  // been enforced before the call.
  auto target = os::AbsPath(inv.args.positional[0]);
  if (!target) return Failed(target.error());
  auto cfg = inv.LoadConfig();
  if (!cfg) return Failed(cfg.error());
  auto database = OpenServerDatabase(*cfg, Missing::kRefuse);
  if (!database) return Failed(database.error());
  auto report = WriteBackup(**database, cfg->SSHDir(), *target);
  if (!report) return Failed(report.error());
  Print("wrote " + *target + "/app.db (" + std::to_string(report->dbBytes) +
        " bytes, integrity_check ok)\n");
  Print("wrote " + *target + "/ssh (" + std::to_string(report->files) + " files, " +
        std::to_string(report->dirs) + " folders, modes kept)\n");
  Print(
      "Job log files are not part of the backup. To restore: stop the server, delete app.db-wal "
      "and app.db-shm in its data directory, copy app.db and ssh/ into it, start the server.\n");
  return kOk;
}

}  // namespace tidewell::ctl
