// The token cookie on requests and responses, and the gate in front of the
// protected routes.
//
// These sit in api rather than auth because they are HTTP glue: auth holds
// the pure token and cookie primitives and comes before http in the build
// order, so it cannot see request and response types.
#pragma once

#include <memory>
#include <string>

#include "auth/jwt.h"
#include "common/time.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tidewell::api {

// Lets the request through only with a valid tw_token cookie (checked by the
// shared token manager) and stores its claims with the request. Otherwise
// answers 401 with the plain error answer {"error":"unauthorized"}; the
// reason is not told and nothing is logged. Use as an http::Gate.
bool RequireAuth(http::Request& req, http::Response& res);

// RequireAuth bound to `manager` instead of the shared one: for the route
// table, made once the shared manager is set, so requests skip the shared
// lookup.
http::Gate RequireAuthWith(std::shared_ptr<const auth::JWTManager> manager);

// The claims RequireAuth stored, or null when the request did not pass it.
const auth::Claims* GetClaims(const http::Request& req);

// Adds the Set-Cookie field of a login: the token, Path=/, Expires at
// `expires` (to the second), HttpOnly, SameSite=Strict.
void SetAuthCookie(http::Response& res, std::string_view token, Time expires);

// Adds the Set-Cookie field that clears the token cookie.
void ClearAuthCookie(http::Response& res);

// The value of the first cookie named tw_token, or "". Only cookies are read:
// never an Authorization header or a query parameter.
std::string GetTokenFromRequest(const http::Request& req);

}  // namespace tidewell::api
