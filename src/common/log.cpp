#include "common/log.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>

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

// Held while a record is written: a write may take only part of it (a full
// pipe, a signal), and the rest must follow before another record begins.
std::mutex g_writeMu;

// Writes all of `data`, waiting while a non-blocking sink is full. A failing
// log sink is not an error the caller can do anything about.
void WriteWhole(int fd, std::string_view data) {
  std::lock_guard lock(g_writeMu);
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return;
  }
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
  WriteWhole(g_fd.load(std::memory_order_relaxed), line);
}

void SetOutputFd(int fd) { g_fd.store(fd, std::memory_order_relaxed); }

}  // namespace tidewell::log
