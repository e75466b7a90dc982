// What a handler is given: one parsed HTTP request.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"

namespace tidewell::http {

// A key for a value stored with a request. Keys compare by address, so two
// packages can never collide, whatever their names:
//   inline const http::ContextKey<Claims> kClaimsKey{"claims"};
template <typename T>
struct ContextKey {
  std::string_view name;
};

// Values that middleware stores with a request for later steps.
class Context {
 public:
  template <typename T>
  void Set(const ContextKey<T>& key, T value) {
    for (auto& [k, v] : entries_) {
      if (k == &key) {
        v = std::move(value);
        return;
      }
    }
    entries_.emplace_back(&key, std::any(std::move(value)));
  }

  // The stored value, or null when none was stored under `key`.
  template <typename T>
  const T* Get(const ContextKey<T>& key) const {
    for (const auto& [k, v] : entries_) {
      if (k == &key) return std::any_cast<T>(&v);
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<const void*, std::any>> entries_;
};

struct Request {
  std::string method;    // the method token as sent: "GET", "POST", ...
  std::string target;    // the raw request URI: "/api/jobs?limit=5"
  std::string path;      // the URI's path, percent-decoded: "/api/jobs"
  std::string rawQuery;  // the text after "?", not decoded; "" when none
  std::string proto;     // "HTTP/1.1" or "HTTP/1.0"
  std::string host;      // the Host header
  Headers headers;
  // The whole body (at most 1 MiB, or the route's own limit), read once
  // routing and the gates let the request through; empty before that.
  std::string body;
  // The declared Content-Length; nullopt when none was declared (no body, or chunked).
  std::optional<uint64_t> contentLength;
  // The peer as "ip:port" ("[v6]:port" for IPv6); a proxy header may replace
  // it with a bare address.
  std::string remoteAddr;
  // The peer's IP address as the connection gave it (no port), never
  // replaced by a proxy header: for decisions a client must not steer.
  std::string peerAddr;
  std::string requestId;  // set by the request-id middleware
  bool tls = false;       // the request came over HTTPS
  // Values of the {name} segments of the matched route, decoded.
  std::vector<std::pair<std::string, std::string>> pathParams;
  Context context;

  // The value of the path segment matched by {name}, or "".
  std::string_view PathParam(std::string_view name) const;
  // The first value of query parameter `name`, decoded ("+" is a blank);
  // nullopt when absent.
  std::optional<std::string> Query(std::string_view name) const;
  // Query(name) or "" when absent.
  std::string QueryValue(std::string_view name) const { return Query(name).value_or(""); }
};

}  // namespace tidewell::http
