// The text of the token cookie: Set-Cookie values for login and logout, and
// reading the token back from a Cookie header. Pure functions; the HTTP layer
// adds and reads the headers.
#pragma once

#include <string>
#include <string_view>

#include "common/time.h"

namespace tidewell::auth {

inline constexpr std::string_view kTokenCookieName = "tw_token";

// "tw_token=<token>; Path=/; Expires=<HTTP date GMT>; HttpOnly; SameSite=Strict"
// with Expires cut to the second, and "; Secure" at the end when `secure`.
// Bytes that may not appear in a cookie value are dropped from the token.
std::string FormatAuthCookie(std::string_view token, Time expires, bool secure = false);

// The logout cookie: empty value, Expires=Thu, 01 Jan 1970 00:00:00 GMT.
std::string FormatClearAuthCookie(bool secure = false);

// "Thu, 01 Jan 1970 00:00:00 GMT": the IMF-fixdate form, always in GMT.
std::string FormatHttpDate(Time t);

// The value of the first well-formed cookie named tw_token in the text of a
// Cookie header ("a=1; tw_token=xyz; b=2"), or the empty text when there is
// none. A request with several Cookie headers is read by joining their
// values with "; " in the order received.
std::string TokenFromCookieHeader(std::string_view cookieHeader);

}  // namespace tidewell::auth
