/*
 * Builds the Set-Cookie text for the login token and reads the token back from a Cookie header.
 * Login and logout share one attribute builder, so both name the same cookie and path and the
 * later one replaces the earlier. Writing drops the bytes that reading refuses and adds the quotes
 * that reading strips, so the two sides must change together.
 */
#include "auth/cookie_format.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace tidewell::auth {
namespace {

// Bytes a cookie value may hold: printable ASCII except '"', ';' and '\'.
bool IsCookieValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// Dropping semicolons and quotes first keeps the value from ending early or starting another
// attribute. A space or comma survives the filter but forces quotes, so a b becomes "a b".
std::string CookieValue(std::string_view raw) {
  std::string value;
  for (char c : raw) {
    if (IsCookieValueByte(c)) value.push_back(c);
  }
  if (value.find_first_of(" ,") != std::string::npos) value = '"' + value + '"';
  return value;
}

std::string SetCookie(std::string_view value, Time expires, bool secure) {
  std::string out(kTokenCookieName);
  out.append("=").append(CookieValue(value));
  out.append("; Path=/; Expires=").append(FormatHttpDate(expires));
  out.append("; HttpOnly; SameSite=Strict");
  if (secure) out.append("; Secure");
  return out;
}

}  // namespace

std::string FormatHttpDate(Time t) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Flooring, not truncating, puts a time before 1970 on the earlier day and keeps the time of day
  // from going negative.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(floor<seconds>(t - day));
  const weekday wd(day);
  char buf[40];
  // c_encoding counts from Sunday as 0 and months count from 1, hence the minus one. The epoch day
  // gives 4, so "Thu".
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string FormatAuthCookie(std::string_view token, Time expires, bool secure) {
  return SetCookie(token, expires, secure);
}

// An expiry in the past makes the browser delete its stored cookie.
std::string FormatClearAuthCookie(bool secure) { return SetCookie("", Time{}, secure); }

std::string TokenFromCookieHeader(std::string_view cookieHeader) {
  while (!cookieHeader.empty()) {
    const size_t semi = cookieHeader.find(';');
    const std::string_view part = TrimBlanks(cookieHeader.substr(0, semi));
    cookieHeader =
        semi == std::string_view::npos ? std::string_view() : cookieHeader.substr(semi + 1);
    const size_t eq = part.find('=');
    if (TrimBlanks(part.substr(0, eq)) != kTokenCookieName) continue;
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    bool wellFormed = true;
    for (char c : value) wellFormed = wellFormed && IsCookieValueByte(c);
    // A malformed match is passed over, so a later cookie of the same name can still answer.
    if (wellFormed) return std::string(value);
  }
  return "";
}

}  // namespace tidewell::auth
