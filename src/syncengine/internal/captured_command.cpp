/*
 * Collects a child's two output streams in memory, then its exit status. One poll loop reads both
 * pipes, so a child that fills one while the other is quiet does not get stuck. A stop request
 * kills the child through a callback, and the token is looked at again after the wait to tell that
 * end from an ordinary one.
 */
#include "syncengine/internal/captured_command.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/system_error.h"
#include "syncengine/child_process.h"
#include "syncengine/rsync_runner.h"

namespace tidewell::syncengine {

Result<CapturedOutput> RunCaptured(const std::stop_token& stop,
                                   const std::vector<std::string>& argv, size_t limit) {
  if (stop.stop_requested()) return Fail(kCancelled);
  auto child = ChildProcess::Start(argv);
  if (!child) return Fail(child.error());
  std::stop_callback killOnStop(stop, [&] { child->Kill(); });

  CapturedOutput result;
  std::array<pollfd, 2> fds{pollfd{child->stdoutFd(), POLLIN, 0},
                            pollfd{child->stderrFd(), POLLIN, 0}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  bool tooLong = false;
  std::array<char, 4096> buf;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      child->Kill();
      return Fail(os::SystemError("poll", "", errno));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // End of output or a read error. poll skips a negative descriptor, and the loop ends once
        // both are negative.
        fds[i].fd = -1;
        continue;
      }
      into[i]->append(buf.data(), static_cast<size_t>(n));
      // Exactly `limit` bytes pass; one more ends the reading of both streams.
      if (into[i]->size() > limit) {
        tooLong = true;
        child->Kill();
        fds = {pollfd{-1, 0, 0}, pollfd{-1, 0, 0}};
        break;
      }
    }
  }
  child->CloseOutputs();
  result.exitCode = child->Wait();
  if (stop.stop_requested()) return Fail(kCancelled);
  if (tooLong) return Fail(argv.front() + " wrote more than " + std::to_string(limit) + " bytes");
  return result;
}

}  // namespace tidewell::syncengine
