#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/json.h"
#include "common/time.h"

namespace tidewell::log {
namespace {

std::atomic<int> g_fd{STDERR_FILENO};

const char* LevelText(Level level) {
  switch (level) {
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  Json record;
  record["time"] = FormatRfc3339NanoLocal(Now());
  record["level"] = LevelText(level);
  record["msg"] = std::string(msg);
  for (const Attr& a : attrs) {
    std::visit([&](const auto& v) { record[std::string(a.key())] = v; }, a.value());
  }
  return DumpJson(record);
}

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = FormatRecord(level, msg, attrs);
  line += '\n';
  int fd = g_fd.load(std::memory_order_relaxed);
  // One write per record; a short write on a pipe is finished off, and a
  // failing log sink is not an error the caller can do anything about.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void SetOutputFd(int fd) { g_fd.store(fd, std::memory_order_relaxed); }

}  // namespace tidewell::log
