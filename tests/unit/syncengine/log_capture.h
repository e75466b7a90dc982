// Redirects the process logger into a memory file for the life of the object
// and gives the records written meanwhile.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"

namespace tidewell::testing {

class LogCapture {
 public:
  LogCapture() : fd_(memfd_create("log-capture", MFD_CLOEXEC)) { log::SetOutputFd(fd_); }
  ~LogCapture() {
    log::SetOutputFd(STDERR_FILENO);
    close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Json> Records() const {
    std::string text;
    char buf[4096];
    for (off_t off = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      off += n;
    }
    std::vector<Json> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) out.push_back(Json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

  // The records with this message.
  std::vector<Json> WithMsg(const std::string& msg) const {
    std::vector<Json> out;
    for (Json& r : Records()) {
      if (r.value("msg", "") == msg) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace tidewell::testing
