// The folder steps of snapshots on the side that rsync writes to: listing,
// the hard-link check, making a snapshot complete, removing one.
//
// On the server the steps are system calls. On a machine each step is one
// short POSIX sh command over ssh, with the key, known-hosts file and port
// that rsync's own ssh gets, and every path in single quotes; a machine
// without sh, mv or ln fails the step with a message that says so.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "syncengine/snapshot_layout.h"
#include "syncengine/ssh_key_file.h"

namespace tidewell::syncengine {

// How to reach a machine over ssh.
struct MachineAccess {
  std::string name;  // the machine's name, for messages
  std::string user, host;
  int port = 22;
  std::string keyPath;  // the private key file
  std::string sshDir;   // holds known_hosts
};

// `text` in single quotes for sh, each ' written as '\''.
std::string ShellQuote(std::string_view text);

class SnapshotSide {
 public:
  static SnapshotSide OnServer();
  // Fails when the key cannot be prepared for ssh (PrepareSshKey).
  static Result<SnapshotSide> OnMachine(MachineAccess machine);

  // "the server" or "machine <name>".
  const std::string& name() const { return name_; }
  bool remote() const { return machine_.has_value(); }

  // rsync's operand for `path` on this side: the path, or user@host:path.
  std::string Operand(std::string_view path) const;
  // rsync's -e text for reaching this side's machine (nothing for the
  // server): the key, known-hosts file and port the snapshot steps use.
  std::optional<std::string> RemoteShell() const;
  // The command line that runs `argv` on this side: argv itself, or ssh
  // with "sh -c 'exec <argv quoted>'".
  std::vector<std::string> Command(std::span<const std::string> argv) const;

  // The snapshot folder `root` (made first, with its parents, when
  // `create`): its absolute path with symlinks resolved, and the names of
  // the directories in it.
  Result<SnapshotListing> List(const std::stop_token& stop, std::string_view root,
                               bool create) const;
  // Makes one linked test file in `root` and checks its link count is 2.
  // Fails with "snapshots need hard links on <side>: <reason>".
  Result<void> CheckHardLinks(const std::stop_token& stop, std::string_view root) const;
  // Renames `partial` to `name` (refused when `name` exists) and points the
  // symlink "latest" at it.
  Result<void> Commit(const std::stop_token& stop, std::string_view root, std::string_view partial,
                      std::string_view name) const;
  // Removes the snapshot or ".partial" folder `name` with everything in it;
  // refuses any other name.
  Result<void> Remove(const std::stop_token& stop, std::string_view root,
                      std::string_view name) const;

 private:
  struct Machine {
    MachineAccess access;
    std::shared_ptr<const SshKeyFile> key;
  };
  SnapshotSide(std::string name, std::optional<Machine> machine)
      : name_(std::move(name)), machine_(std::move(machine)) {}

  // ssh to the machine running "sh -c '<script>'".
  std::vector<std::string> SshCommand(const std::string& script) const;
  // Runs `script` on the machine; `what` names the step in errors.
  Result<std::string> RunScript(const std::stop_token& stop, std::string_view what,
                                const std::string& script) const;

  std::string name_;
  std::optional<Machine> machine_;
};

}  // namespace tidewell::syncengine
