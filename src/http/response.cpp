/*
 * Gathers a handler's answer in memory: a status, a running byte count and an ordered list of body
 * pieces. The write methods go through WriteHeader(200), which does nothing once a status is set,
 * so a handler that wants another status must set it before its first write. File pieces carry an
 * open descriptor and a range instead of the bytes.
 */
#include "http/response.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/system_error.h"

namespace tidewell::http {

void Response::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

// Merges neighbouring text: Write("ab") then Write("c") leaves one piece "abc", but with a static
// or file piece between them the second text starts a new piece, which keeps the body in order.
void Response::Write(std::string_view data) {
  // Comes before the empty check, so even an empty write fixes the status.
  WriteHeader(200);
  if (data.empty()) return;
  bytes_ += data.size();
  if (!pending_.empty()) {
    if (auto* last = std::get_if<std::string>(&pending_.back())) {
      last->append(data);
      return;
    }
  }
  pending_.emplace_back(std::string(data));
}

void Response::WriteStatic(std::string_view data) {
  WriteHeader(200);
  if (data.empty()) return;
  bytes_ += data.size();
  // A string_view selects the view alternative of BodyPiece, so only pointer and length are
  // stored.
  pending_.emplace_back(data);
}

Result<void> Response::WriteFile(const std::string& path) {
  os::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Fail(os::SystemError("open", path, errno));
  return WriteFile(std::move(file), path);
}

Result<void> Response::WriteFile(os::UniqueFd file, std::string_view path) {
  struct stat st {};
  // Asks the open descriptor, not the path, so the check concerns the very file that will be sent.
  // Both checks precede WriteHeader, leaving the caller free to answer a failure with another
  // status.
  if (::fstat(file.get(), &st) != 0) return Fail(os::SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(std::string(path) + " is not a regular file");
  WriteHeader(200);
  auto size = static_cast<uint64_t>(st.st_size);
  bytes_ += size;
  // An empty file still sets the status but adds no piece.
  if (size > 0) {
    pending_.emplace_back(
        FileRange{std::make_shared<const os::UniqueFd>(std::move(file)), 0, size});
  }
  return {};
}

// Text lands after whatever body is already pending, and an earlier status stays.
void PlainError(Response& res, std::string_view text, int status) {
  res.headers().Del("Content-Length");
  res.headers().Set("Content-Type", "text/plain; charset=utf-8");
  res.headers().Set("X-Content-Type-Options", "nosniff");
  res.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  res.Write(body);
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

}  // namespace tidewell::http
