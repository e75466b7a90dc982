// The RESTORE file of a backup: the steps that put it back in place, written
// for the installation the backup was taken from.
#pragma once

#include <string>

namespace tidewell::ctl {

struct RestoreSetup {
  std::string dataDir;    // the server's data directory, absolute
  std::string backupDir;  // the backup's folder, absolute
  std::string owner;      // "user:group" the data directory belongs to
  bool hasSSH = false;    // the backup holds an ssh/ folder
  bool service = false;   // the packaged systemd service runs this server
};

// The text of the RESTORE file: stop the server, drop the old write-ahead
// files, copy the database and the ssh folder back, give the data
// directory to `owner`, start the server. Every command is one line
// indented by four blanks, paths quoted for a POSIX shell.
std::string RestoreSteps(const RestoreSetup& setup);

}  // namespace tidewell::ctl
