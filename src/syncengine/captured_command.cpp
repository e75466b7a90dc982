/*
 * Runs a child program while one poll loop drains both its output pipes, so neither can fill up
 * and stall it. RunCaptured builds on RunWithOutput, with a callback that collects the blocks and
 * refuses more once a stream passes the limit.
 */
#include "syncengine/captured_command.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/system_error.h"
#include "syncengine/child_process.h"
#include "syncengine/rsync_runner.h"

namespace tidewell::syncengine {

Result<int> RunWithOutput(const std::stop_token& stop, const std::vector<std::string>& argv,
                          const OutputBlock& onOutput) {
  if (stop.stop_requested()) return Fail(kCancelled);
  auto child = ChildProcess::Start(argv);
  if (!child) return Fail(child.error());
  // Runs at once if the stop came during Start. Declared after `child`, so it is gone before the
  // child is destroyed.
  std::stop_callback killOnStop(stop, [&] { child->Kill(); });

  std::array<pollfd, 2> fds{pollfd{child->stdoutFd(), POLLIN, 0},
                            pollfd{child->stderrFd(), POLLIN, 0}};
  std::array<char, 4096> buf;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // Saved first, as Kill may change errno.
      const int err = errno;
      child->Kill();
      return Fail(os::SystemError("poll", "", err));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // End of file or a read error; poll skips negative descriptors.
        fds[i].fd = -1;
      } else if (!onOutput(static_cast<int>(i) + 1,
                           std::string_view(buf.data(), static_cast<size_t>(n)))) {
        child->Kill();
        // Ends both loops without reading what is left.
        fds = {pollfd{-1, 0, 0}, pollfd{-1, 0, 0}};
      }
    }
  }
  child->CloseOutputs();
  const int status = child->Wait();
  // A stop wins even over a normal exit.
  if (stop.stop_requested()) return Fail(kCancelled);
  return status;
}

Result<CapturedOutput> RunCaptured(const std::stop_token& stop,
                                   const std::vector<std::string>& argv, size_t limit) {
  CapturedOutput result;
  bool tooLong = false;
  auto status = RunWithOutput(stop, argv, [&](int stream, std::string_view block) {
    std::string& into = stream == 1 ? result.out : result.err;
    into += block;
    // Counted per stream: with limit 10, 10 bytes pass and 11 fail.
    tooLong = into.size() > limit;
    return !tooLong;
  });
  if (!status) return Fail(status.error());
  // The killed child gives status -1, not an error, so the flag must tell.
  if (tooLong) return Fail(argv.front() + " wrote more than " + std::to_string(limit) + " bytes");
  result.exitCode = *status;
  return result;
}

}  // namespace tidewell::syncengine
