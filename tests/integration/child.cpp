/*
 * Runs a program as a child process and talks HTTP to it over loopback sockets. The constructor
 * spawns it with pipes on its output and error streams, and the waiting calls move what arrives
 * there into two strings through Pump. The records and messages are parsed afresh from the
 * collected error text on each call. Once the child's end has been collected, Reap stores its exit
 * and drains the pipes, and no signal is sent to that process id again. The HTTP helpers open one
 * connection per request and read until the peer closes.
 */
#include "child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tidewell::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Drops every inherited variable with the "TIDEWELL_" prefix, so settings of the calling shell
// can't leak into a run; the options' own entries come last and may carry that prefix.
std::vector<std::string> CleanEnvironment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("TIDEWELL_")) continue;
    env.emplace_back(*e);
  }
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn;
// exec needs the closing null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Gives a connected socket the caller must close, or -1. The ten-second limits make a read or
// write on a silent peer fail instead of hanging the run.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(port);
  timeval tv{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A receive timeout ends the loop just as the end of the stream does, so the text may be cut
// short.
std::string ReadToEof(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Child::Child(const SpawnOptions& options) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv;
  // The spawn attributes below put SIGINT back to its default, so a shell has to ignore it
  // afterwards; an ignored signal stays ignored across exec. The program lands in $0 and its
  // arguments in "$@", and exec keeps the process id.
  if (options.ignoreSigint) {
    argv = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""};
  }
  argv.emplace_back(options.program.empty() ? std::string(TIDEWELL_BINARY) : options.program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = CleanEnvironment(options);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int inPipe[2] = {-1, -1};
  if (options.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    // The whole input fits the pipe's buffer, so it is written before the
    // child starts and the child sees its end once the write end is closed.
    if (options.input.size() > 65536 || ::pipe2(inPipe, O_CLOEXEC) != 0 ||
        ::write(inPipe[1], options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size())) {
      throw std::runtime_error("cannot prepare the child's input");
    }
    ::close(inPipe[1]);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  }
  // The duplicates lose the close-on-exec flag while the pipe ends themselves keep it, so the
  // child holds them only under their standard numbers.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child inherits blocked and ignored signals; clearing both lets SIGINT, SIGTERM and SIGPIPE
  // act on it whatever the test process has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argvp = Pointers(argv);
  auto envp = Pointers(env);
  int rc = posix_spawn(&pid_, argvp[0], &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  // Only the read ends stay here. Had the parent kept a write end open, the pipe would never
  // report its end.
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  // This descriptor turns readable when the child ends, which wakes the poll in Pump even if no
  // output comes.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  if (pidFd_ >= 0) ::close(pidFd_);
}

// Does one poll round and reads at most 4096 bytes from each ready pipe. False means the time ran
// out, poll failed or nothing is left to watch; true may also mean only that the child ended.
bool Child::Pump(Clock::time_point until) {
  pollfd fds[3];
  int n = 0;
  int* owners[2];
  std::string* sinks[2];
  if (outFd_ >= 0) {
    fds[n] = {outFd_, POLLIN, 0};
    owners[n] = &outFd_;
    sinks[n++] = &out_;
  }
  if (errFd_ >= 0) {
    fds[n] = {errFd_, POLLIN, 0};
    owners[n] = &errFd_;
    sinks[n++] = &err_;
  }
  // The pipes come first in the array, so an index below this count also fits owners and sinks;
  // the process descriptor has no entry there.
  const int pipes = n;
  if (pidFd_ >= 0) fds[n++] = {pidFd_, POLLIN, 0};
  if (n == 0) return false;
  // A moment already past becomes 0, which only looks; a negative timeout would make poll wait
  // without limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  int rc = ::poll(fds, n, static_cast<int>(std::max<int64_t>(0, left.count())));
  if (rc <= 0) return false;
  for (int i = 0; i < pipes; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[4096];
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      sinks[i]->append(buf, static_cast<size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      *owners[i] = -1;
    }
  }
  return true;
}

void Child::Reap(int status) {
  reaped_ = true;
  exit_.exited = WIFEXITED(status);
  exit_.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  // Closed before draining: it stays readable after the child's end, so Pump would keep returning
  // true and the loop below could spin while a grandchild holds a pipe open.
  if (pidFd_ >= 0) ::close(pidFd_);
  pidFd_ = -1;
  // Collect what is still in the pipes.
  while ((outFd_ >= 0 || errFd_ >= 0) && Pump(Clock::now())) {
  }
}

bool Child::WaitForRecord(std::string_view msg, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looking before the exit tests means a record that has already arrived is found even with a
    // zero timeout or an ended child.
    for (const auto& m : Messages()) {
      if (m == msg) return true;
    }
    if (reaped_ || errFd_ < 0 || Clock::now() >= deadline) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      Reap(status);  // a last look at what it wrote comes on the next round
      continue;
    }
    Pump(deadline);
  }
}

void Child::Signal(int sig) {
  // After reaping, the system may give the process id to another process.
  if (!reaped_) ::kill(pid_, sig);
}

Exit Child::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      Reap(status);
      break;
    }
    // A child that overruns is killed and a default Exit returned; exit_ stays untouched and the
    // pipes are not drained.
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return Exit{};
    }
    // Wakes for output, the end of output, or the child's end.
    Pump(deadline);
  }
  return exit_;
}

std::vector<Json> Child::Records() const {
  std::vector<Json> out;
  size_t start = 0;
  while (start < err_.size()) {
    size_t end = err_.find('\n', start);
    if (end == std::string::npos) break;  // an unfinished line
    std::string line = err_.substr(start, end - start);
    Json record = Json::parse(line, nullptr, false);
    // A line that isn't a JSON object is kept as text: "oops" becomes {"text": "oops"}, so plain
    // error output still shows up among the records.
    if (record.is_discarded() || !record.is_object()) record = Json{{"text", line}};
    out.push_back(std::move(record));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> Child::Messages() const {
  std::vector<std::string> out;
  for (const auto& r : Records()) {
    if (r.contains("msg") && r["msg"].is_string()) out.push_back(r["msg"]);
  }
  return out;
}

Finished RunToEnd(const SpawnOptions& options) {
  Child child(options);
  Finished run;
  run.exit = child.Wait();
  run.out = child.out();
  run.err = child.err();
  return run;
}

// The holder lets go of the port on return, so nothing reserves the number for the caller.
int FreePort() {
  PortHolder holder;
  return holder.port();
}

PortHolder::PortHolder() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname then reads back the number it chose.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot hold a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool WaitUntilAccepting(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    // Tested after the attempt, so even a zero timeout tries once.
    if (Clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

HttpAnswer HttpCall(int port, std::string_view method, std::string_view path,
                    std::string_view cookie, std::string_view body) {
  std::string req = std::string(method) + " " + std::string(path) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!cookie.empty()) req += "Cookie: " + std::string(cookie) + "\r\n";
  if (!body.empty()) {
    req +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n";
  req += body;
  HttpAnswer answer;
  const std::string raw = HttpExchange(port, req);
  // The prefix is 9 characters and the status 3 more, hence 12. Any other reply leaves the answer
  // at its defaults; without a blank line the whole text becomes the head.
  if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) {
    answer.status = std::atoi(raw.substr(9, 3).c_str());
    size_t start = raw.find("\r\n\r\n");
    if (start != std::string::npos) answer.body = raw.substr(start + 4);
    answer.head = raw.substr(0, start);
  }
  return answer;
}

HttpAnswer HttpGet(int port, std::string_view path) { return HttpCall(port, "GET", path); }

std::string LogIn(int port, std::string_view user, std::string_view password) {
  const Json body = {{"username", user}, {"password", password}};
  HttpAnswer answer = HttpCall(port, "POST", "/api/auth/login", {}, body.dump());
  size_t at = answer.head.find("tw_token=");
  if (answer.status != 200 || at == std::string::npos) return {};
  // Cuts out the name and value together, ready to pass as HttpCall's cookie: "tw_token=abc;
  // Path=/" gives "tw_token=abc".
  return answer.head.substr(at, answer.head.find_first_of(";\r", at) - at);
}

std::string HttpExchange(int port, std::string_view request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return {};
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    answer = ReadToEof(fd);
  }
  ::close(fd);
  return answer;
}

// A failed connection leaves -1 here, which turns sending into a no-op and makes reads return an
// empty string.
RawConnection::RawConnection(int port) : fd_(ConnectLoopback(port)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::Send(std::string_view data) {
  if (fd_ >= 0) ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
}

// The result may run past the needle, and those extra bytes are not kept for a later read. If the
// peer closes or falls silent first, it returns what came, so callers must check for the needle
// themselves.
std::string RawConnection::ReadUntil(std::string_view needle) {
  std::string out;
  char buf[4096];
  while (fd_ >= 0 && out.find(needle) == std::string::npos) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string RawConnection::ReadAll() { return fd_ >= 0 ? ReadToEof(fd_) : std::string(); }

}  // namespace tidewell::testing
