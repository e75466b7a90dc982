/*
 * Pins the exact text of the sign-in cookies and of HTTP dates, and the rules for finding the
 * token in a Cookie header. Formatting and parsing are tested apart, each against literal strings,
 * so a mistake shared by both cannot cancel out. All times are fixed UTC instants made by At, so
 * no result depends on the clock or on the host's zone.
 */
#include "auth/cookie_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tidewell::auth {
namespace {

using namespace std::chrono;

// Builds the instant from calendar fields taken as UTC. The optional fraction lets a test show
// that milliseconds are dropped and not rounded up.
Time At(int y, unsigned m, unsigned d, int hh, int mm, int ss, milliseconds frac = 0ms) {
  return Time(sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + frac);
}

// The extra 900 ms must not turn second 28 into 29. In the last case the semicolon, line break,
// quote and backslash are removed from the value, while the space stays and causes the value to be
// put in quotes.
TEST(Cookie, SetAndClearTexts) {
  EXPECT_EQ(FormatAuthCookie("aaa.bbb.ccc", At(2026, 7, 8, 21, 42, 28, 900ms)),
            "tw_token=aaa.bbb.ccc; Path=/; Expires=Wed, 08 Jul 2026 21:42:28 GMT; HttpOnly; "
            "SameSite=Strict");
  EXPECT_EQ(FormatClearAuthCookie(),
            "tw_token=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict");
  // Nothing in the value can end the header or add attributes.
  EXPECT_EQ(FormatAuthCookie("a;b\r\nSet-Cookie: x\"\\", At(2026, 1, 1, 0, 0, 0)),
            "tw_token=\"abSet-Cookie: x\"; Path=/; Expires=Thu, 01 Jan 2026 00:00:00 GMT; "
            "HttpOnly; SameSite=Strict");
}

// Secure is opt-in through the last argument and comes at the end, leaving the rest of the text as
// it is without it.
TEST(Cookie, SecureOverHttps) {
  EXPECT_EQ(FormatAuthCookie("t", At(2026, 7, 8, 21, 42, 28), true),
            "tw_token=t; Path=/; Expires=Wed, 08 Jul 2026 21:42:28 GMT; HttpOnly; "
            "SameSite=Strict; Secure");
  EXPECT_EQ(FormatClearAuthCookie(true),
            "tw_token=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict; "
            "Secure");
}

// The rows cover the epoch, the leap day of a century year, a fraction just below the next second,
// padding with zeros, and 03:14:08 on 19 January 2038, one second past what a signed 32-bit count
// can hold.
TEST(Cookie, HttpDates) {
  struct Case {
    Time t;
    const char* want;
  };
  const std::vector<Case> cases = {
      {Time{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {At(2000, 2, 29, 23, 59, 59, 999ms), "Tue, 29 Feb 2000 23:59:59 GMT"},
      {At(1999, 12, 31, 0, 0, 1), "Fri, 31 Dec 1999 00:00:01 GMT"},
      {At(2038, 1, 19, 3, 14, 8), "Tue, 19 Jan 2038 03:14:08 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHttpDate(c.t), c.want);
}

// The first well-formed tw_token decides, even when its value is empty; one with a backslash is
// malformed and skipped in favour of the next. Quotes around a value are stripped, spaces are
// trimmed, and names must match exactly, including case.
TEST(Cookie, TokenFromCookieHeader) {
  struct Case {
    std::string header, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"session=1", ""},
      {"tw_token=abc", "abc"},
      {"a=1; tw_token=abc; b=2", "abc"},
      {"a=1;tw_token=abc", "abc"},
      {"tw_token=first; tw_token=second", "first"},
      {"tw_token=; tw_token=second", ""},
      {"tw_token=\"quoted\"", "quoted"},
      {"tw_token=bad\\value; tw_token=good", "good"},
      {"tw_tokens=1; xtw_token=2; TW_TOKEN=3", ""},
      {"tw_token", ""},
      {"  tw_token=abc  ; other=x", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenFromCookieHeader(c.header), c.want) << c.header;
}

}  // namespace
}  // namespace tidewell::auth
