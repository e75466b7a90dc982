#include "syncengine/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;  // NOLINT: the process environment, filtered for the child

namespace tidewell::syncengine {
namespace {

constexpr int kPipeSize = 1 << 20;

Error ErrnoError(int err) { return Error(std::strerror(err)); }

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(ErrnoError(errno));
  // A roomy pipe lets the child write on while the reader is busy storing a
  // batch, instead of stalling after 64 KiB. Best effort: the system may
  // allow less.
  (void)fcntl(fds[0], F_SETPIPE_SZ, kPipeSize);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn file actions and attributes, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actionsReady = false, attrReady = false;
  ~SpawnSetup() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attrReady) posix_spawnattr_destroy(&attr);
  }
};

// `inFd` < 0: standard input from /dev/null.
int Prepare(SpawnSetup& s, int inFd, int outFd, int errFd) {
  if (int rc = posix_spawn_file_actions_init(&s.actions)) return rc;
  s.actionsReady = true;
  if (int rc = posix_spawnattr_init(&s.attr)) return rc;
  s.attrReady = true;
  if (inFd >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, inFd, STDIN_FILENO)) return rc;
  } else if (int rc = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null",
                                                       O_RDONLY, 0)) {
    return rc;
  }
  if (int rc = posix_spawn_file_actions_adddup2(&s.actions, outFd, STDOUT_FILENO)) return rc;
  if (int rc = posix_spawn_file_actions_adddup2(&s.actions, errFd, STDERR_FILENO)) return rc;
  // Only the three standard streams reach the child. Descriptors the server
  // holds without close-on-exec (the listening socket and client connections
  // among them) would otherwise live on in rsync and ssh, keeping the port
  // bound after the server has ended.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1)) return rc;

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  if (int rc = posix_spawnattr_setsigmask(&s.attr, &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&s.attr, &defaults)) return rc;
  return posix_spawnattr_setflags(
      &s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
}

// Whether the variable `entry` ("NAME=value") stays out of a child's
// environment: the server's own settings (TIDEWELL_*, its token secret and
// administrator password among them), and the ssh agent's socket, so that
// ssh signs in with the key it is given and never with the account's own.
bool KeptFromChild(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return name.starts_with("TIDEWELL_") || name == "SSH_AUTH_SOCK";
}

}  // namespace

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!KeptFromChild(*e)) env.emplace_back(*e);
  }
  return env;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Result<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                         const ChildOptions& options) {
  Pipe in;
  if (options.pipeStdin) {
    auto made = MakePipe();
    if (!made) return Fail(Error::wrap("stdin pipe", made.error()));
    in = std::move(*made);
  }
  auto out = MakePipe();
  if (!out) return Fail(Error::wrap("stdout pipe", out.error()));
  auto err = MakePipe();
  if (!err) return Fail(Error::wrap("stderr pipe", err.error()));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envEntries = options.env ? *options.env : ChildEnvironment();
  std::vector<char*> env;
  env.reserve(envEntries.size() + 1);
  for (std::string& e : envEntries) env.push_back(e.data());
  env.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = Prepare(setup, in.read.get(), out->write.get(), err->write.get())) {
    return Fail(Error::wrap("starting " + argv[0], ErrnoError(rc)));
  }
  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data())) {
    Error cause = rc == ENOENT ? Error(argv[0] + " not found in PATH") : ErrnoError(rc);
    return Fail(Error::wrap("starting " + argv[0], cause));
  }
  // The child holds the write ends now; ours must go so that reading ends
  // when the child's side closes.
  return ChildProcess(pid, std::move(in.write), std::move(out->read), std::move(err->read));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  std::lock_guard lock(other.mu_);
  reaped_ = std::exchange(other.reaped_, true);
}

ChildProcess::~ChildProcess() {
  bool reaped;
  {
    std::lock_guard lock(mu_);
    reaped = reaped_;
  }
  if (!reaped) {
    Kill();
    Wait();
  }
}

void ChildProcess::CloseOutputs() {
  out_.reset();
  err_.reset();
}

void ChildProcess::Kill() {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

bool ChildProcess::HasExited() {
  std::lock_guard lock(mu_);
  if (reaped_) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid_;
}

int ChildProcess::Wait() {
  {
    std::lock_guard lock(mu_);
    if (reaped_) return -1;
  }
  // Wait without reaping first, so that Kill can still address the child
  // safely; then reap under the lock.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
  std::lock_guard lock(mu_);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r != pid_) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace tidewell::syncengine
