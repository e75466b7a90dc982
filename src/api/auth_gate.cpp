/*
 * Ties a token cookie to a request. The gate takes the token from the Cookie fields, has it
 * validated and puts the claims into the request's context, where GetClaims later finds them under
 * the same key. The cookie setters write the answering Set-Cookie field, and the TLS check gives
 * callers the value for its `secure` flag.
 */
#include "api/auth_gate.h"

#include <algorithm>

#include "api/response.h"
#include "auth/cookie_format.h"
#include "http/headers.h"

namespace tidewell::api {
namespace {

const http::ContextKey<auth::Claims> kClaimsKey{"claims"};

bool Check(const auth::JWTManager* manager, http::Request& req, http::Response& res) {
  std::string token = GetTokenFromRequest(req);
  if (!token.empty() && manager != nullptr) {
    if (auto claims = manager->Validate(token)) {
      req.context.Set(kClaimsKey, std::move(*claims));
      return true;
    }
  }
  writePlainError(res, 401, "unauthorized");
  return false;
}

}  // namespace

std::string GetTokenFromRequest(const http::Request& req) {
  std::string joined;
  for (auto value : req.headers.Values("Cookie")) {
    // Joined with the separator used between cookies, so the last pair of one field does not run
    // into the first of the next.
    if (!joined.empty()) joined += "; ";
    joined += value;
  }
  return auth::TokenFromCookieHeader(joined);
}

http::Gate RequireAuth(std::shared_ptr<const auth::JWTManager> manager) {
  return [manager = std::move(manager)](http::Request& req, http::Response& res) {
    return Check(manager.get(), req, res);
  };
}

const auth::Claims* GetClaims(const http::Request& req) { return req.context.Get(kClaimsKey); }

void SetAuthCookie(http::Response& res, std::string_view token, Time expires, bool secure) {
  res.headers().Add("Set-Cookie", auth::FormatAuthCookie(token, expires, secure));
}

void ClearAuthCookie(http::Response& res, bool secure) {
  res.headers().Add("Set-Cookie", auth::FormatClearAuthCookie(secure));
}

bool ReachedOverTls(const http::Request& req, const std::vector<IPRange>& trustedProxies) {
  if (req.tls) return true;
  const bool trusted = std::ranges::any_of(
      trustedProxies, [&](const IPRange& range) { return range.Contains(req.peerAddr); });
  if (!trusted) return false;
  // The last value is the one the trusted peer itself added or set; any
  // before it came from further away.
  std::string_view last;
  for (auto value : req.headers.Values("X-Forwarded-Proto")) {
    std::string_view v = value;
    // Keeps what follows the last comma: "http, https" gives " https", trimmed below to "https".
    if (size_t comma = v.rfind(','); comma != std::string_view::npos) v.remove_prefix(comma + 1);
    last = v;
  }
  const size_t first = last.find_first_not_of(" \t");
  // Reached when the header is absent or blank, and also for "https,", whose last element is
  // empty.
  if (first == std::string_view::npos) return false;
  last = last.substr(first, last.find_last_not_of(" \t") - first + 1);
  return http::EqualsIgnoreCase(last, "https");
}

}  // namespace tidewell::api
