// A child program with its standard output and standard error on pipes:
// rsync for the engine, the notification command for notify.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "common/unique_fd.h"

namespace tidewell::syncengine {

// The environment of this process as a child gets it ("NAME=value" each):
// without the server's own TIDEWELL_* settings, which hold its secrets, and
// without SSH_AUTH_SOCK, so ssh never reaches the account's agent.
std::vector<std::string> ChildEnvironment();

// What a child gets beyond its arguments.
struct ChildOptions {
  // The child's whole environment as NAME=value entries; nullopt:
  // ChildEnvironment().
  std::optional<std::vector<std::string>> env;
  // Standard input from a pipe written through ChildProcess::stdinFd(),
  // instead of /dev/null.
  bool pipeStdin = false;
};

// A started child process. The child leads a session of its own: Kill then
// also ends the programs it started itself (rsync's ssh), which would
// otherwise keep the output pipes open, and without a controlling terminal
// ssh fails instead of stopping the run at a password prompt.
//
// The child gets SIGKILL when the thread that started it ends, and so when
// this process ends in any way, SIGKILL included: start it on the thread
// that waits for it. What the child started itself then loses its pipes to
// the child and ends in turn.
class ChildProcess {
 public:
  // Starts argv[0], found through PATH, with the given arguments, the
  // working directory of this process, the environment and standard input
  // that `options` choose, no other descriptor of this process, signal mask
  // cleared and SIGPIPE & co. at their defaults. Errors: "stdin pipe: ...", "stdout pipe: ...",
  // "stderr pipe: ...", "starting <argv[0]>: ...".
  static Result<ChildProcess> Start(const std::vector<std::string>& argv,
                                    const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that was not waited for.
  ~ChildProcess();

  // Read ends of the two pipes.
  int stdoutFd() const { return out_.get(); }
  int stderrFd() const { return err_.get(); }
  // Closes the read ends once reading is over.
  void CloseOutputs();
  // Write end of the standard-input pipe (-1 without one, or once closed);
  // closing it gives the child end of file.
  int stdinFd() const { return in_.get(); }
  void CloseStdin() { in_.reset(); }

  // Sends SIGKILL to the child's session (its process group) unless the child has already
  // been reaped. Safe to call from any thread, also during Wait.
  void Kill();

  // Whether the child has ended, without waiting or reaping it.
  bool HasExited();

  // Waits for the child to end: its exit status (0..255), or -1 when it was
  // ended by a signal or could not be waited for.
  int Wait();

 private:
  ChildProcess(pid_t pid, os::UniqueFd in, os::UniqueFd out, os::UniqueFd err);

  pid_t pid_;
  os::UniqueFd in_, out_, err_;
  // Guards reaped_: once the child is reaped its pid may be reused, so no
  // signal may be sent after that.
  Mutex mu_;
  bool reaped_ GUARDED_BY(mu_) = false;
};

}  // namespace tidewell::syncengine
