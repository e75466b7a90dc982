#include "support/log_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "common/log.h"

namespace tidewell::testing {

LogCapture::LogCapture() : fd_(::memfd_create("log-capture", MFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot make the log capture file");
  if (::fcntl(fd_, F_SETFL, O_APPEND) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot open the log capture file for appending");
  }
  log::SetOutputFd(fd_);
}

LogCapture::~LogCapture() {
  // The logger is moved off the descriptor before it closes; otherwise later records would go to a
  // closed or reused number.
  log::SetOutputFd(STDERR_FILENO);
  ::close(fd_);
}

std::vector<Json> LogCapture::Records() const {
  log::Flush();
  std::string text;
  char buf[4096];
  for (off_t off = 0;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    off += n;
  }
  std::vector<Json> out;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (end > start) out.push_back(Json::parse(text.substr(start, end - start)));
  }
  return out;
}

std::vector<Json> LogCapture::WithMsg(const std::string& msg) const {
  std::vector<Json> out;
  for (Json& r : Records()) {
    // A record without "msg" counts as having an empty one.
    if (r.value("msg", "") == msg) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tidewell::testing
