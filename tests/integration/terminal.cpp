/*
 * Runs a child on a pseudo-terminal and gathers what it shows in one growing buffer. WaitFor and
 * Wait read through Pump, which appends to that buffer, so output is taken in only while one of
 * them runs; Type just writes to the same descriptor. WaitFor also keeps an offset past its last
 * match. Once Wait has reaped the child, its result is kept for later calls and the destructor no
 * longer signals the pid.
 */
#include "terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tidewell::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The result points into the strings themselves, so `strings` must outlive it unchanged. The
// closing null marks the end of the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

TerminalChild::TerminalChild(const std::string& program, const std::vector<std::string>& args) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TIDEWELL_")) env.emplace_back(*e);
  }
  auto argvp = Pointers(argv);
  auto envp = Pointers(env);

  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  // With several threads in the parent, the child may make only async-signal-safe calls: an
  // allocation could block on a lock that a vanished thread held.
  if (pid_ == 0) {
    ::execve(argvp[0], argvp.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test; 127 is the shell's code for a command not found.
    _exit(127);
  }
}

TerminalChild::~TerminalChild() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
}

bool TerminalChild::Pump(Clock::time_point until) {
  if (closed_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
  // A negative timeout would make poll wait without end, so a deadline already past becomes 0. A
  // timeout also returns true, meaning not closed; the callers check the clock.
  if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  // Once the last holder of the terminal's other end is gone, reading fails
  // with EIO (or gives 0).
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  shown_.append(buf, static_cast<size_t>(n));
  return true;
}

bool TerminalChild::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // With "ab$ cd$ " shown, a first wait for "$ " matches at 2 and moves the offset to 4; a
    // second matches at 6. Searching the buffer, not the latest read, finds text split over two
    // reads.
    if (auto at = shown_.find(text, matched_); at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    if (Clock::now() >= until || !Pump(until)) return false;
  }
}

void TerminalChild::Type(std::string_view text) {
  while (!text.empty()) {
    // write may take part of the text, so the loop goes on with the rest.
    const ssize_t n = ::write(master_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("typing: ") + std::strerror(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
}

Exit TerminalChild::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return exit_;
  const auto until = Clock::now() + timeout;
  // Output is drained before the child is waited for, since a child blocked on a full terminal
  // buffer could not end.
  while (Clock::now() < until && Pump(until)) {
  }
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  while (done == 0 && Clock::now() < until) {
    ::usleep(10'000);
    done = ::waitpid(pid_, &status, WNOHANG);
  }
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return exit_ = Exit{};
  }
  reaped_ = true;
  // The status holds an exit code or a signal number, and `exited` tells which.
  if (WIFEXITED(status)) exit_ = Exit{.exited = true, .status = WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) exit_ = Exit{.exited = false, .status = WTERMSIG(status)};
  return exit_;
}

}  // namespace tidewell::testing
