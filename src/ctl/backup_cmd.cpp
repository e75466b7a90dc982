// backup DIR
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/system_error.h"
#include "ctl/backup.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/restore_steps.h"

namespace tidewell::ctl {
namespace {

// The unit the package installs; with the package's configuration it says
// that systemd runs the server.
constexpr std::string_view kServiceUnit = "/lib/systemd/system/tidewell.service";

// True for an entry of any type, with symbolic links followed. Every stat failure reads as false,
// a lack of permission included.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "user:group" of `path`, names where the system has them, else numbers.
Result<std::string> OwnerOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(os::SystemError("stat", path, errno));
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* pwFound = nullptr;
  std::string user = std::to_string(st.st_uid);
  // A return of 0 with a null result means that the id has no entry, so both are tested; user then
  // keeps the number, such as "1000". The name points into buf and is copied into user before the
  // group lookup reuses that buffer.
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &pwFound) == 0 && pwFound != nullptr) {
    user = pw.pw_name;
  }
  group gr{};
  group* grFound = nullptr;
  std::string group = std::to_string(st.st_gid);
  if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &grFound) == 0 && grFound != nullptr) {
    group = gr.gr_name;
  }
  return user + ":" + group;
}

Result<void> WriteRestoreFile(const Invocation& inv, const config::Config& cfg,
                              const std::string& target) {
  auto owner = OwnerOf(cfg.DataDir);
  if (!owner) return Fail(owner.error());
  // Must run after WriteBackup: hasSSH looks at the copy in the target folder, not at the source,
  // so the steps match what the backup holds.
  const std::string text = RestoreSteps({
      .dataDir = cfg.DataDir,
      .backupDir = target,
      .owner = *owner,
      .hasSSH = Exists(target + "/ssh"),
      .service = inv.ConfigPath() == kSystemConfigPath && Exists(std::string(kServiceUnit)),
  });
  const std::string path = target + "/RESTORE";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test, because buffered text may reach the disk only now and a failure would
  // show up here.
  out.close();
  if (!out) return Fail("writing " + path + ": failed");
  return {};
}

}  // namespace

int Backup(const Invocation& inv) {
  // Made absolute first, since the path is also written into RESTORE, which may be read from
  // another working directory. The caller must have made sure of one positional argument.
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
  // A failure here fails the command, though the database copy is already in place and stays
  // there.
  if (auto written = WriteRestoreFile(inv, *cfg, *target); !written) {
    return Failed(written.error());
  }
  Print("wrote " + *target +
        "/RESTORE, the steps that restore this backup. Job log files are not part of it.\n");
  return kOk;
}

}  // namespace tidewell::ctl
