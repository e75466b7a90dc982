/*
 * Decides from the method, path and headers whether a request may go on to its handler. A gate
 * returns true to let it pass; on false it has already written the whole error answer, so the
 * caller must write nothing more. Host and Origin values go through one parser, ParseAuthority, so
 * that both sides of a comparison are normalised alike.
 */
#include "api/request_guards.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "api/response.h"

namespace tidewell::api {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// DELETE is left out, so its Content-Type is not checked.
bool IsWrite(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

bool IsSafe(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

struct Authority {
  std::string host;  // lower case, IPv6 without its brackets
  std::optional<std::string> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> ParseAuthority(std::string_view text) {
  Authority a;
  size_t colon = std::string_view::npos;
  // The brackets set the colons of an IPv6 address apart from the port's: "[::1]:8080" gives host
  // "::1" and port "8080".
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = Lower(text.substr(1, close - 1));
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    // Without a colon this is npos, and substr then takes the whole text. A bare "::1" has its
    // first colon at 0, so its host is empty and it is refused below.
    colon = text.find(':');
    a.host = Lower(text.substr(0, colon));
  }
  if (colon != std::string_view::npos) a.port = std::string(text.substr(colon + 1));
  if (a.host.empty()) return std::nullopt;
  return a;
}

// Whether the Origin names the same host and port as `authority` (a Host
// header value). A Host without a port means the default port of the
// scheme the browser used, which only the Origin tells.
bool SameOrigin(std::string_view origin, std::string_view authority) {
  std::string_view defaultPort;
  if (origin.starts_with("http://")) {
    defaultPort = "80";
    origin.remove_prefix(7);
  } else if (origin.starts_with("https://")) {
    defaultPort = "443";
    origin.remove_prefix(8);
  } else {
    return false;  // "null" (sandboxed frames, files) and other schemes
  }
  auto from = ParseAuthority(origin);
  auto to = ParseAuthority(authority);
  if (!from || !to) return false;
  return from->host == to->host && from->port.value_or(std::string(defaultPort)) ==
                                       to->port.value_or(std::string(defaultPort));
}

}  // namespace

bool DeclaresJsonOrNothing(const http::Request& req) {
  auto declared = req.headers.Get("Content-Type");
  if (!declared) return true;
  // "application/json; charset=utf-8" is cut at the semicolon; without one, find gives npos and
  // the whole value is kept.
  std::string_view media = TrimBlanks(declared->substr(0, declared->find(';')));
  return http::EqualsIgnoreCase(media, "application/json");
}

bool RequireJsonBody(http::Request& req, http::Response& res) {
  if (DeclaresJsonOrNothing(req)) return true;
  writePlainError(res, 415, "unsupported content type");
  return false;
}

http::Gate RequireJsonBodyForWrites(std::string prefix) {
  return [prefix = std::move(prefix)](http::Request& req, http::Response& res) {
    if (!IsWrite(req.method) || !req.path.starts_with(prefix)) return true;
    // For prefix "/api/machines", "/api/machines/7/" leaves "7" and is checked, whereas
    // "/api/sync-pairs/7/run" under its own prefix leaves "7/run" and passes.
    std::string_view rest = std::string_view(req.path).substr(prefix.size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos) return true;  // an action below an item
    return RequireJsonBody(req, res);
  };
}

bool RefuseCrossSite(http::Request& req, http::Response& res) {
  if (IsSafe(req.method)) return true;
  bool refused = http::EqualsIgnoreCase(req.headers.Value("Sec-Fetch-Site"), "cross-site");
  if (auto origin = req.headers.Get("Origin"); origin && !refused) {
    auto forwarded = req.headers.Get("X-Forwarded-Host");
    // Refused only when the Origin matches neither host. A chain of proxies may list several
    // forwarded hosts, of which the first is compared. An Origin of "null" matches nothing.
    refused =
        !SameOrigin(*origin, req.host) &&
        !(forwarded && SameOrigin(*origin, TrimBlanks(forwarded->substr(0, forwarded->find(',')))));
  }
  if (!refused) return true;
  writePlainError(res, 403, "cross-site request refused");
  return false;
}

http::Gate RequireAllowedHost(std::vector<std::string> hosts) {
  // Brings the entries into the form ParseAuthority gives, once and not per request: "[::1]" is
  // kept as "::1".
  for (auto& h : hosts) {
    h = Lower(h);
    if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  }
  return [hosts = std::move(hosts)](http::Request& req, http::Response& res) {
    if (hosts.empty()) return true;
    auto authority = ParseAuthority(req.host);
    // With a non-empty list, a Host that cannot be parsed is refused as well.
    if (authority && std::ranges::find(hosts, authority->host) != hosts.end()) return true;
    writePlainError(res, 403, "host not allowed");
    return false;
  };
}

}  // namespace tidewell::api
