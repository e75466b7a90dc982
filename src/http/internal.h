// Pieces shared by the router, the middleware and the server; not for
// handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"
#include "http/stream.h"

namespace tidewell::http {

// The largest request body any route accepts.
inline constexpr uint64_t kMaxBody = uint64_t{1} << 20;

// The server's side of one exchange, as stream handlers and the recoverer
// need it.
class StreamConnection {
 public:
  virtual ~StreamConnection() = default;
  virtual Task<bool> Flush(Response& res) = 0;
  virtual Task<WaitResult> Wait(Wakeup& wakeup, std::chrono::steady_clock::duration timeout) = 0;
  virtual bool Closed() const = 0;
  // Reads the request body into req.body, at most `limit` bytes, answering
  // 100-continue first when the client asked for it. Bodies are read only
  // here, once routing and the gates let the request through, so a refused
  // request never costs its body. Gives false when the body was refused
  // (the answer is written into `res`) or the client went away.
  virtual Task<bool> ReadBody(Request& req, Response& res, uint64_t limit) = 0;
};

struct Exchange {
  Request& req;
  Response& res;
  StreamConnection& conn;
};

using Next = std::function<Task<void>(Exchange&)>;

struct MiddlewareImpl {
  std::function<Task<void>(Exchange&, const Next&)> wrap;
};

// Runs the router's middleware and routes the request.
Task<void> Dispatch(const Router& router, Exchange& ex);

// An exception from a handler, carrying the stack where it was caught.
class HandlerFault : public std::exception {
 public:
  HandlerFault(std::string what, std::string stack)
      : what_(std::move(what)), stack_(std::move(stack)) {}
  const char* what() const noexcept override { return what_.c_str(); }
  const std::string& stack() const { return stack_; }

 private:
  std::string what_;
  std::string stack_;
};

// The current stack as text, one frame a line.
std::string CurrentStack();

// The text of the exception being handled (inside a catch block).
std::string CurrentExceptionText();

// Splits the path of a raw request target into percent-decoded segments:
// "/a/b%2Fc/" gives {"a", "b/c", ""}. nullopt for an invalid escape.
std::optional<std::vector<std::string>> SplitPath(std::string_view rawPath);

// A raw request target in its parts. An absolute-form target
// ("http://host/p?q") gives its authority and the rest ("/p?q", or "/"
// when there is none); an origin-form one gives no authority.
struct TargetParts {
  std::string_view authority;
  std::string_view pathAndQuery;
  std::string_view RawPath() const { return pathAndQuery.substr(0, pathAndQuery.find('?')); }
};
TargetParts SplitTarget(std::string_view target);

// Percent-decodes; with `plusIsSpace` "+" becomes a blank (query strings).
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

}  // namespace tidewell::http
