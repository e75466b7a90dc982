// The middleware every request passes, in the order the server installs it:
// RequestID, RealIP, RequestLogger, Recoverer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/router.h"

namespace tidewell::http {

// Takes the request id from X-Request-Id, or makes "<prefix>-%06d" from the
// process-wide prefix (host name, "/", 10 random base64 characters) and a
// counter starting at 1. Stored in Request::requestId.
Middleware RequestID();

// Replaces Request::remoteAddr with the first non-empty of True-Client-IP,
// X-Real-IP and X-Forwarded-For (its text before the first comma, untrimmed)
// when that parses as an IPv4 or IPv6 address.
Middleware RealIP();

// Writes one line per request to `fd` once the handler (or stream) ended:
//   2026/07/08 21:42:28 [id] "GET http://host/uri HTTP/1.1" from 1.2.3.4:5 - 200 2B in 1.2ms
// with ANSI colours when `fd` is a terminal. Lines are written by a thread
// of the logger's own (common/line_writer.h): a reader that falls behind never
// holds up a request; past `bufferBytes` of pending lines, lines are
// dropped and counted.
Middleware RequestLogger(int fd = 1, size_t bufferBytes = size_t{1} << 20);

// Catches any exception that escapes the rest of the chain: logs "panic
// recovered" (error, stack, method, path) on the structured log and answers
// 500 with Content-Type application/json and {"error":"internal server error"}.
Middleware Recoverer();

// The prefix of generated request ids.
const std::string& RequestIDPrefix();

// Go's duration notation: "1.234ms", "41.2µs", "1.5s", "2m3s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The request-log line without the date prefix and line feed.
struct LogLineFields {
  std::string_view requestId, method, scheme, host, uri, proto, remoteAddr;
  int status = 0;
  uint64_t bytes = 0;
  std::chrono::nanoseconds elapsed{0};
};
std::string FormatLogLine(const LogLineFields& f, bool color);

}  // namespace tidewell::http
