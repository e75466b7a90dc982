#include "ctl/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/system_error.h"

namespace tidewell::ctl {
namespace {

// Longer input is not a password anyone typed; bcrypt refuses over 72 bytes
// anyway, with its own message.
constexpr size_t kMaxLine = 4096;

// Turns the terminal's echo off for the life of the object.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One line from `fd`, read byte by byte so that nothing after it is taken.
Result<std::string> ReadLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("reading the password: " + os::ErrnoText(errno));
    if (n == 0 || c == '\n') break;
    if (line.size() >= kMaxLine) return Fail("the password is too long");
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

Result<std::string> Prompted(int fd, const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  auto line = ReadLine(fd);
  std::fputc('\n', stderr);  // the echoed line end was swallowed too
  return line;
}

}  // namespace

Result<std::string> ReadNewPassword(int fd) {
  std::string password;
  if (::isatty(fd) != 0) {
    EchoOff quiet(fd);
    auto first = Prompted(fd, "New password: ");
    if (!first) return first;
    if (first->empty()) return Fail("empty passwords are not accepted");
    auto second = Prompted(fd, "Retype new password: ");
    if (!second) return second;
    if (*first != *second) return Fail("the passwords do not match; nothing changed");
    password = std::move(*first);
  } else {
    auto line = ReadLine(fd);
    if (!line) return line;
    password = std::move(*line);
  }
  if (password.empty()) return Fail("empty passwords are not accepted");
  return password;
}

}  // namespace tidewell::ctl
