#include "api/auth_gate.h"

#include "api/response.h"
#include "auth/cookie_format.h"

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

void SetAuthCookie(const http::Request& req, http::Response& res, std::string_view token,
                   Time expires) {
  res.headers().Add("Set-Cookie", auth::FormatAuthCookie(token, expires, req.tls));
}

void ClearAuthCookie(const http::Request& req, http::Response& res) {
  res.headers().Add("Set-Cookie", auth::FormatClearAuthCookie(req.tls));
}

}  // namespace tidewell::api
