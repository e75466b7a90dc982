// What a handler writes: status, header fields and body.
//
// The model is a response writer: the first WriteHeader fixes the status and
// later ones are ignored; the first Write without a status sends 200. The
// body is collected and sent once the handler returns (with Content-Length),
// unless an event stream flushes it piecewise (stream.h).
//
//   res.headers().Set("Content-Type", "application/json");
//   res.WriteHeader(201);
//   res.Write(text);
//
// The server fills in Date and Content-Length, and a Content-Type sniffed
// from the first bytes when the handler set none ("text/plain;
// charset=utf-8" for text, "text/html; charset=utf-8" for HTML). A HEAD
// request gets the header fields without the body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/unique_fd.h"
#include "http/headers.h"

namespace tidewell::http {

// An open file whose bytes [offset, offset + length) form part of the body.
// The descriptor is read with pread, so its file offset is left alone.
struct FileRange {
  std::shared_ptr<const os::UniqueFd> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// One piece of a body: owned text, bytes that outlive the response (the
// embedded client files), or a range of a file read while sending.
using BodyPiece = std::variant<std::string, std::string_view, FileRange>;

class Response {
 public:
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }

  // Sets the status unless one was set already.
  void WriteHeader(int status);
  // Appends to the body (sending 200 first when no status was set).
  void Write(std::string_view data);
  // Like Write, without copying: `data` must stay valid until the program ends.
  void WriteStatic(std::string_view data);
  // Appends the whole file at `path`, read from disk while the answer is sent.
  // Fails (and changes nothing) when the file cannot be opened or is not a
  // regular file ("open <path>: <reason>", "<path> is not a regular file").
  Result<void> WriteFile(const std::string& path);
  // The same for a file already open for reading; the response owns `file`
  // from then on, also when it fails. `path` only names it in errors.
  Result<void> WriteFile(os::UniqueFd file, std::string_view path);

  // The status written, or 0 while none was.
  int status() const { return status_; }
  bool headerWritten() const { return status_ != 0; }
  // Body bytes written by the handler so far (whole, not only the unsent part).
  uint64_t bytesWritten() const { return bytes_; }

  // The body pieces not yet sent; the server takes them.
  std::vector<BodyPiece>& pending() { return pending_; }
  // Whether the status line and header fields went out already (streams).
  bool headSent() const { return headSent_; }
  void MarkHeadSent() { headSent_ = true; }

 private:
  Headers headers_;
  int status_ = 0;
  uint64_t bytes_ = 0;
  bool headSent_ = false;
  std::vector<BodyPiece> pending_;
};

// The platform's plain-text error answer: drops any Content-Length, sets
// Content-Type "text/plain; charset=utf-8" and X-Content-Type-Options
// "nosniff", sends `status` and writes `text` and a line feed.
void PlainError(Response& res, std::string_view text, int status);

// The reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

}  // namespace tidewell::http
