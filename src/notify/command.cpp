#include "notify/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "common/system_error.h"
#include "common/unique_fd.h"
#include "notify/payload.h"
#include "syncengine/child_process.h"

namespace tidewell::notify {
namespace {

using Clock = std::chrono::steady_clock;
using syncengine::ChildProcess;

constexpr size_t kStderrKept = 512;
constexpr const char* kPassedOn[] = {"PATH",   "HOME",     "USER", "LOGNAME", "LANG",
                                     "LC_ALL", "LC_CTYPE", "TZ",   "TMPDIR"};

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end
// the server. While the object lives the signal is held for this thread,
// so write gives EPIPE instead; one left pending is taken before the old
// mask returns.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    const timespec none{};
    while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{}, old_{};
};

// The last kStderrKept bytes of the command's standard error, on one line.
std::string Tail(std::string_view text) {
  return OneLine(text.size() > kStderrKept ? text.substr(text.size() - kStderrKept) : text);
}

// Feeds the input and drains both outputs until the command has closed
// them, the deadline has passed or `wake` was signalled. Gives whether the
// outputs were closed in time.
bool Converse(ChildProcess& child, std::string_view input, Clock::time_point deadline, int wake,
              std::string& stderrText) {
  if (fcntl(child.stdinFd(), F_SETFL, O_NONBLOCK) != 0) child.CloseStdin();
  if (input.empty()) child.CloseStdin();
  bool outOpen = true, errOpen = true;
  std::array<char, 4096> buf{};
  while (outOpen || errOpen) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    std::array<pollfd, 4> fds{{{wake, POLLIN, 0},
                               {outOpen ? child.stdoutFd() : -1, POLLIN, 0},
                               {errOpen ? child.stderrFd() : -1, POLLIN, 0},
                               {child.stdinFd(), POLLOUT, 0}}};
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) return false;
    for (int i : {1, 2}) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 1 ? outOpen : errOpen) = false;
      } else if (i == 2) {
        stderrText.append(buf.data(), static_cast<size_t>(n));
        if (stderrText.size() > 2 * kStderrKept)
          stderrText.erase(0, stderrText.size() - kStderrKept);
      }
    }
    if (fds[3].revents != 0) {
      const ssize_t n = write(child.stdinFd(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // A command that stops reading early is fine: it has what it wanted.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) child.CloseStdin();
    }
  }
  return true;
}

// Waits for the command to end after it closed its outputs.
bool AwaitExit(ChildProcess& child, Clock::time_point deadline, const std::stop_token& stop) {
  while (!child.HasExited()) {
    if (Clock::now() >= deadline || stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

std::vector<std::string> CommandEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (const char* name : kPassedOn) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets variables after start-up
    if (const char* value = std::getenv(name))
      env.push_back(std::string(name).append("=").append(value));
  }
  for (const auto& [name, value] : extra)
    env.push_back(std::string(name).append("=").append(value));
  return env;
}

Result<void> RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        std::string_view input, std::chrono::milliseconds timeout,
                        const std::stop_token& stop) {
  const Clock::time_point deadline = Clock::now() + timeout;
  os::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Fail(os::SystemError("eventfd", "", errno));
  std::stop_callback onStop(stop, [fd = wake.get()] { (void)eventfd_write(fd, 1); });

  SigpipeHeld sigpipe;
  auto child = ChildProcess::Start(argv, {.env = env, .pipeStdin = true});
  if (!child) return Fail(child.error());

  std::string stderrText;
  const bool closed = Converse(*child, input, deadline, wake.get(), stderrText);
  child->CloseStdin();
  if (!closed || !AwaitExit(*child, deadline, stop)) {
    child->Kill();
    child->Wait();
    if (stop.stop_requested()) return Fail("killed at shutdown");
    return Fail("killed after its time-out of " +
                std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) + " s");
  }
  const int status = child->Wait();
  if (status == 0) return {};
  if (status < 0) return Fail("ended by a signal");
  std::string error = "exited with status " + std::to_string(status);
  if (const std::string tail = Tail(stderrText); !tail.empty()) error += ": " + tail;
  return Fail(error);
}

}  // namespace tidewell::notify
