#include "syncengine/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "common/system_error.h"

extern char** environ;  // NOLINT: the process environment, filtered for the child

namespace tidewell::syncengine {
namespace {

constexpr int kPipeSize = 1 << 20;

struct Pipe {
  os::UniqueFd read, write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Error(os::ErrnoText(errno)));
  // A roomy pipe lets the child write on while the reader is busy storing a
  // batch, instead of stalling after 64 KiB. Best effort: the system may
  // allow less.
  (void)fcntl(fds[0], F_SETPIPE_SZ, kPipeSize);
  return Pipe{os::UniqueFd(fds[0]), os::UniqueFd(fds[1])};
}

// The program file execve is to run: `name` itself when it holds a '/',
// otherwise the first executable regular file of that name in PATH's
// directories (an empty entry is the working directory), as execvp looks.
std::optional<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/bin:/usr/bin";
  for (;;) {
    const size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

// Everything the child needs between fork and execve, made beforehand: the
// child of a threaded process may only make async-signal-safe calls.
struct ExecPlan {
  std::string program;
  std::vector<char*> argv;
  char** envp;
  pid_t parent;
  int inFd;  // < 0: standard input from /dev/null
  int outFd, errFd, statusFd;
};

// Runs in the child. A session of its own; SIGKILL when the thread that
// forked it ends (with the server process, however it ends, SIGKILL
// included), so rsync never outlives the server; stdin from the plan's pipe
// or /dev/null; only the three standard streams survive execve. On failure the errno goes to
// the status pipe.
[[noreturn]] void ExecChild(const ExecPlan& plan) {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the signal was armed.
  if (getppid() != plan.parent) _exit(127);
  int err = 0;
  const int inFd = plan.inFd >= 0 ? plan.inFd : open("/dev/null", O_RDONLY);
  if (inFd < 0 || dup2(inFd, STDIN_FILENO) < 0 || dup2(plan.outFd, STDOUT_FILENO) < 0 ||
      dup2(plan.errFd, STDERR_FILENO) < 0) {
    err = errno;
  }
  // Descriptors the server holds without close-on-exec (the listening
  // socket and client connections among them) would otherwise live on in
  // rsync and ssh, keeping the port bound after the server has ended. The
  // status pipe is close-on-exec already and stays usable until execve.
  if (err == 0 && close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) err = errno;
  if (err == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program.c_str(), plan.argv.data(), plan.envp);
    err = errno;
  }
  (void)!write(plan.statusFd, &err, sizeof err);
  _exit(127);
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

  auto program = FindProgram(argv[0]);
  if (!program)
    return Fail(Error::wrap("starting " + argv[0], Error(argv[0] + " not found in PATH")));
  // Carries the child's errno when execve fails; closed by a successful one.
  int statusFds[2];
  if (pipe2(statusFds, O_CLOEXEC) != 0) {
    return Fail(Error::wrap("starting " + argv[0], Error(os::ErrnoText(errno))));
  }
  os::UniqueFd statusRead(statusFds[0]), statusWrite(statusFds[1]);

  std::vector<std::string> envEntries = options.env ? *options.env : ChildEnvironment();
  std::vector<char*> env;
  env.reserve(envEntries.size() + 1);
  for (std::string& e : envEntries) env.push_back(e.data());
  env.push_back(nullptr);
  ExecPlan plan{.program = std::move(*program),
                .argv = {},
                .envp = env.data(),
                .parent = getpid(),
                .inFd = in.read.get(),
                .outFd = out->write.get(),
                .errFd = err->write.get(),
                .statusFd = statusWrite.get()};
  plan.argv.reserve(argv.size() + 1);
  for (const std::string& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return Fail(Error::wrap("starting " + argv[0], Error(os::ErrnoText(errno))));
  if (pid == 0) ExecChild(plan);
  statusWrite.reset();
  int childErr = 0;
  ssize_t n;
  do {
    n = read(statusRead.get(), &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    Error cause =
        childErr == ENOENT ? Error(argv[0] + " not found in PATH") : Error(os::ErrnoText(childErr));
    return Fail(Error::wrap("starting " + argv[0], cause));
  }
  // The child holds the write ends now; ours must go so that reading ends
  // when the child's side closes.
  return ChildProcess(pid, std::move(in.write), std::move(out->read), std::move(err->read));
}

ChildProcess::ChildProcess(pid_t pid, os::UniqueFd in, os::UniqueFd out, os::UniqueFd err)
    : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  MutexLock lock(other.mu_);
  reaped_ = std::exchange(other.reaped_, true);
}

ChildProcess::~ChildProcess() {
  bool reaped;
  {
    MutexLock lock(mu_);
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
  MutexLock lock(mu_);
  if (reaped_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

bool ChildProcess::HasExited() {
  MutexLock lock(mu_);
  if (reaped_) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid_;
}

int ChildProcess::Wait() {
  {
    MutexLock lock(mu_);
    if (reaped_) return -1;
  }
  // Wait without reaping first, so that Kill can still address the child
  // safely; then reap under the lock.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
  MutexLock lock(mu_);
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
