// The process-wide structured logger.
//
// Each record is one JSON object on one line: "time" (local RFC 3339 with up
// to nine fractional digits), "level" ("INFO", "WARN", "ERROR"), "msg", then
// the attributes in the order given. Records go through a bounded buffer to
// a thread of the logger's own (common/line_writer.h), so logging never
// waits for the descriptor; each is written whole, in the order logged.
// Past 4 MiB of pending records, records are dropped and counted, and the
// record "log records dropped" (`count`) reports them once there is room.
// What is pending is written before the process's static objects go; a
// process that ends without them (std::_Exit) calls Flush first.
//
//   log::Info("job started", {{"job_id", id}, {"pair", pair.Name}});
//   log::Warn("failed to create log file", {{"error", err}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.h"

namespace tidewell::log {

// One named attribute of a record. An Error is written as its message, a
// list of texts as a JSON array.
class Attr {
 public:
  using Value = std::variant<std::string, int64_t, double, bool, std::vector<std::string>>;

  Attr(std::string_view key, std::string_view v) : key_(key), value_(std::string(v)) {}
  Attr(std::string_view key, const char* v) : key_(key), value_(std::string(v)) {}
  Attr(std::string_view key, const std::string& v) : key_(key), value_(v) {}
  Attr(std::string_view key, const ::tidewell::Error& e) : key_(key), value_(e.message()) {}
  Attr(std::string_view key, bool v) : key_(key), value_(v) {}
  Attr(std::string_view key, double v) : key_(key), value_(v) {}
  Attr(std::string_view key, std::vector<std::string> v) : key_(key), value_(std::move(v)) {}
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Attr(std::string_view key, I v)
      : key_(key), value_(static_cast<int64_t>(v)) {}

  std::string_view key() const { return key_; }
  const Value& value() const { return value_; }

 private:
  std::string_view key_;
  Value value_;
};

enum class Level { kInfo, kWarn, kError };

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs);

inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kInfo, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kWarn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kError, msg, attrs);
}

// The file descriptor records go to; standard error unless changed. Tests
// point it at a pipe or file to read the records back. Records logged
// before the change are written to the old descriptor first.
void SetOutputFd(int fd);

// Waits until every record logged before the call has been written (or the
// descriptor failed).
void Flush();

// The JSON text of one record without its trailing line feed; what Write
// sends, exposed for tests.
std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs);

}  // namespace tidewell::log
