// The token cookie on requests and responses, and the gate in front of the
// protected routes.
//
// These sit in api rather than auth because they are HTTP glue: auth holds
// the pure token and cookie primitives and comes before http in the build
// order, so it cannot see request and response types.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "auth/jwt.h"
#include "common/ip_range.h"
#include "common/time.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tidewell::api {

// A gate that lets the request through only with a tw_token cookie that
// `manager` validates, and stores its claims with the request. Otherwise
// answers 401 with the plain error answer {"error":"unauthorized"}; the
// reason is not told and nothing is logged. The gate shares ownership of
// `manager`; a null one lets nothing through.
http::Gate RequireAuth(std::shared_ptr<const auth::JWTManager> manager);

// The claims RequireAuth's gate stored, or null when the request did not
// pass it.
const auth::Claims* GetClaims(const http::Request& req);

// Adds the Set-Cookie field of a login: the token, Path=/, Expires at
// `expires` (to the second), HttpOnly, SameSite=Strict, and Secure when
// `secure`.
void SetAuthCookie(http::Response& res, std::string_view token, Time expires, bool secure);

// Adds the Set-Cookie field that clears the token cookie (Secure when
// `secure`).
void ClearAuthCookie(http::Response& res, bool secure);

// Whether the browser reached the server over TLS: the request came over
// HTTPS, or its peer lies in `trustedProxies` and the last
// X-Forwarded-Proto value it sent is "https" (any case). The header of any
// other peer is ignored.
bool ReachedOverTls(const http::Request& req, const std::vector<IPRange>& trustedProxies);

// The value of the first cookie named tw_token, or "". Only cookies are read:
// never an Authorization header or a query parameter.
std::string GetTokenFromRequest(const http::Request& req);

}  // namespace tidewell::api
