// A consistent copy of a server's state, taken while it runs.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "db/db.h"

namespace tidewell::ctl {

struct BackupReport {
  int64_t dbBytes = 0;
  int files = 0;  // files and links copied from the ssh folder
  int dirs = 0;   // folders made below the copy of the ssh folder
};

// Makes `dir` (mode 0700; it must not exist yet, its parent must), copies
// the database of `source` into dir/app.db with SQLite's online backup (one
// snapshot, while the server keeps writing), checks the copy with PRAGMA
// integrity_check, and copies `sshDir` into dir/ssh keeping every mode. A
// missing `sshDir` is skipped. Everything is created private to the user
// first and given its source's mode after.
Result<BackupReport> WriteBackup(db::DB& source, const std::string& sshDir, const std::string& dir);

}  // namespace tidewell::ctl
