// Points the process logger at a memory file for the life of the object and
// reads back the records written meanwhile. Records still being written by
// another thread (no line feed yet) are left for the next read.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"

namespace tidewell::scheduler::testing {

class LogRecords {
 public:
  LogRecords() : fd_(memfd_create("scheduler-log", MFD_CLOEXEC)) {
    // Appending makes each record's write land at the end as a whole, even
    // when threads write at once.
    fcntl(fd_, F_SETFL, O_APPEND);
    log::SetOutputFd(fd_);
  }
  ~LogRecords() {
    log::SetOutputFd(STDERR_FILENO);
    close(fd_);
  }
  LogRecords(const LogRecords&) = delete;
  LogRecords& operator=(const LogRecords&) = delete;

  std::vector<Json> All() const {
    std::string text;
    char buf[4096];
    for (off_t off = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      off += n;
    }
    std::vector<Json> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      out.push_back(Json::parse(text.substr(start, end - start)));
    }
    return out;
  }

  std::vector<Json> WithMsg(const std::string& msg) const {
    std::vector<Json> out;
    for (Json& r : All()) {
      if (r.value("msg", "") == msg) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace tidewell::scheduler::testing
