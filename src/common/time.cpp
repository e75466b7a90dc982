/*
 * Converts between points in time and their texts for the database, RFC 3339 and the log. Parsing
 * runs a Scanner over the text, collects the numbers in a Civil and lets ToTime check their ranges
 * and subtract the zone offset. Formatting goes the other way: SplitTime cuts a time into calendar
 * and clock fields, and DateTimeText and FractionText print them. Apart from the local form for
 * records, the output is in UTC.
 */
#include "common/time.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

namespace tidewell {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A small cursor over the text being parsed.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool done() const { return pos_ == s_.size(); }
  std::string_view rest() const { return s_.substr(pos_); }

  // Exactly `width` ASCII digits.
  std::optional<int> Digits(size_t width) {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (s_.size() - pos_ < width) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    // The cursor moves only after every digit has matched; a failed call leaves it where it was.
    pos_ += width;
    return v;
  }

  bool Accept(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A fraction of a second after the '.', 1 to 9 digits.
  std::optional<int64_t> Fraction() {
    int64_t nanos = 0;
    size_t n = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Digits past the ninth are counted but not added, so a long run cannot overflow nanos and
      // is still refused below.
      if (n < 9) nanos = nanos * 10 + (s_[pos_] - '0');
      ++n;
      ++pos_;
    }
    if (n == 0 || n > 9) return std::nullopt;
    // Scales to nanoseconds by the digits not written: "5" has n = 1 and is multiplied by ten
    // eight times, giving 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
};

std::optional<Time> ToTime(const Civil& c, int offset_seconds) {
  // Four digits can spell year 0000, which is refused here.
  if (c.year < 1) return std::nullopt;
  if (c.month < 1 || c.month > 12 || c.hour > 23 || c.minute > 59 || c.second > 59) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(c.year),
                                  std::chrono::month(static_cast<unsigned>(c.month)),
                                  std::chrono::day(static_cast<unsigned>(c.day))};
  // Catches days the month does not have, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  // Local clock minus offset gives UTC: 2026-07-08 02:00 at +05:30 (19800 seconds) becomes
  // 2026-07-07 20:30. The limits are therefore tested on the UTC result.
  const Time t = Time(std::chrono::sys_days(ymd)) + std::chrono::hours(c.hour) +
                 std::chrono::minutes(c.minute) + seconds(c.second) - seconds(offset_seconds) +
                 nanoseconds(c.nanos);
  if (t < kEarliestTime || t > kLatestTime) return std::nullopt;
  return t;
}

// A zone offset in seconds east of UTC; out-of-range offsets are refused.
std::optional<int> Offset(int sign, int hh, int mm) {
  if (hh > 23 || mm > 59) return std::nullopt;
  return sign * (hh * 3600 + mm * 60);
}

// Checks only the shape "YYYY-MM-DD"; month 13 passes here and is refused by ToTime. The fields of
// c are set only when the whole date matched.
bool ParseDate(Scanner& s, Civil& c) {
  auto y = s.Digits(4);
  if (!y || !s.Accept('-')) return false;
  auto m = s.Digits(2);
  if (!m || !s.Accept('-')) return false;
  auto d = s.Digits(2);
  if (!d) return false;
  c.year = *y;
  c.month = *m;
  c.day = *d;
  return true;
}

// "HH:MM", optionally followed by ":SS" and a fraction ("21:42",
// "21:42:28.5"); `had_seconds` tells whether the seconds were there.
bool ParseClock(Scanner& s, Civil& c, bool& had_seconds) {
  auto h = s.Digits(2);
  if (!h || !s.Accept(':')) return false;
  auto mi = s.Digits(2);
  if (!mi) return false;
  c.hour = *h;
  c.minute = *mi;
  had_seconds = false;
  if (s.Accept(':')) {
    auto sec = s.Digits(2);
    if (!sec) return false;
    c.second = *sec;
    had_seconds = true;
    // A fraction is looked for only after seconds, so "21:42.5" leaves ".5" unread for the caller
    // to refuse.
    if (s.Accept('.')) {
      auto f = s.Fraction();
      if (!f) return false;
      c.nanos = *f;
    }
  }
  return true;
}

// The program's own parameter form, "2026-07-08 21:42:28.5 +0000 UTC": date,
// clock with seconds, a "±hhmm" offset and a zone abbreviation of letters.
std::optional<Time> ParseParameterForm(std::string_view text) {
  Scanner s(text);
  Civil c;
  bool had_seconds = false;
  // The conditions advance the cursor as they are evaluated, so their order is the order of the
  // text.
  if (!ParseDate(s, c) || !s.Accept(' ') || !ParseClock(s, c, had_seconds) || !had_seconds ||
      !s.Accept(' ')) {
    return std::nullopt;
  }
  int sign = s.Accept('+') ? 1 : (s.Accept('-') ? -1 : 0);
  if (sign == 0) return std::nullopt;
  auto hh = s.Digits(2);
  // Without hh there is no mm, so the one test of mm covers both.
  auto mm = hh ? s.Digits(2) : std::nullopt;
  if (!mm || !s.Accept(' ')) return std::nullopt;
  std::string_view abbr = s.rest();
  if (abbr.empty()) return std::nullopt;
  // The abbreviation is checked for letters but has no effect on the result; the numeric offset
  // alone decides the time.
  for (char ch : abbr) {
    bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    if (!letter) return std::nullopt;
  }
  auto offset = Offset(sign, *hh, *mm);
  if (!offset) return std::nullopt;
  return ToTime(c, *offset);
}

// The ISO-like forms, after one trailing 'Z' has been removed.
std::optional<Time> ParseIsoForms(std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ParseDate(s, c)) return std::nullopt;
  // A date alone means midnight UTC.
  if (s.done()) return ToTime(c, 0);
  if (!s.Accept(' ') && !s.Accept('T')) return std::nullopt;
  bool had_seconds = false;
  if (!ParseClock(s, c, had_seconds)) return std::nullopt;
  if (s.done()) return ToTime(c, 0);
  // An offset is accepted only after seconds: "21:42" is read as UTC, while "21:42+02:00" is
  // refused.
  if (!had_seconds) return std::nullopt;
  int sign = s.Accept('+') ? 1 : (s.Accept('-') ? -1 : 0);
  if (sign == 0) return std::nullopt;
  auto hh = s.Digits(2);
  if (!hh || !s.Accept(':')) return std::nullopt;
  auto mm = s.Digits(2);
  if (!mm || !s.done()) return std::nullopt;
  auto offset = Offset(sign, *hh, *mm);
  if (!offset) return std::nullopt;
  return ToTime(c, *offset);
}

struct Split {
  std::chrono::year_month_day ymd;
  std::chrono::hh_mm_ss<nanoseconds> hms;
};

Split SplitTime(Time t) {
  // Rounds down, not towards zero, so times before 1970 keep a non-negative time of day: one
  // second before the epoch is 1969-12-31 and 23:59:59.
  auto day = std::chrono::floor<days>(t);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss<nanoseconds>(t - day)};
}

// Prints whole seconds only; callers that want the fraction or a zone append them.
std::string DateTimeText(const Split& p, char separator) {
  char buf[32];
  std::snprintf(
      buf, sizeof buf, "%04d-%02u-%02u%c%02ld:%02ld:%02ld", static_cast<int>(p.ymd.year()),
      static_cast<unsigned>(p.ymd.month()), static_cast<unsigned>(p.ymd.day()), separator,
      static_cast<long>(p.hms.hours().count()), static_cast<long>(p.hms.minutes().count()),
      static_cast<long>(p.hms.seconds().count()));
  return buf;
}

// ".5" for 500ms, "" for zero: up to nine digits, trailing zeros dropped.
std::string FractionText(int64_t nanos) {
  // Without this return, dropping the zeros would leave a lone ".". For other values a non-zero
  // digit stops the loop: 5000000 becomes ".005000000" and then ".005".
  if (nanos == 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09ld", static_cast<long>(nanos));
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  return out;
}

}  // namespace

Time Now() {
  return std::chrono::time_point_cast<Time::duration>(std::chrono::system_clock::now());
}

// Writes the form that ParseParameterForm reads back, fraction included.
std::string FormatDbTime(Time t) {
  Split p = SplitTime(t);
  return DateTimeText(p, ' ') + FractionText(p.hms.subseconds().count()) + " +0000 UTC";
}

// Drops the fraction and names no zone; ParseDbTime takes such a text as UTC.
std::string FormatDbTimestamp(Time t) { return DateTimeText(SplitTime(t), ' '); }

Result<Time> ParseDbTime(std::string_view text) {
  // Tried on the untouched text, because a zone abbreviation may itself end in 'Z', which the step
  // below would cut off.
  if (auto t = ParseParameterForm(text)) return *t;
  std::string_view trimmed = text;
  if (!trimmed.empty() && trimmed.back() == 'Z') trimmed.remove_suffix(1);
  if (auto t = ParseIsoForms(trimmed)) return *t;
  return Fail("parsing time \"" + std::string(text) + "\": unrecognised format");
}

std::string FormatRfc3339(Time t) {
  return DateTimeText(SplitTime(std::chrono::floor<seconds>(t)), 'T') + "Z";
}

std::string FormatRfc3339NanoLocal(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<seconds>(t));
  std::tm local{};
  localtime_r(&secs, &local);
  // The offset in seconds east of UTC that applies at this very moment, so daylight saving time is
  // included.
  long offset = local.tm_gmtoff;
  // Moving the time by the offset lets the UTC field split yield local fields; shifted is for
  // printing only and is no longer the real instant.
  auto shifted = t + seconds(offset);
  Split p = SplitTime(shifted);
  std::string out = DateTimeText(p, 'T') + FractionText(p.hms.subseconds().count());
  if (offset == 0) return out + "Z";
  char zone[24];
  long abs = offset < 0 ? -offset : offset;
  // The sign is printed apart from the absolute value: -12600 gives 3 hours and 1800 / 60 = 30
  // minutes, "-03:30".
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600,
                (abs % 3600) / 60);
  return out + zone;
}

Result<Time> ParseRfc3339(std::string_view text) {
  Scanner s(text);
  Civil c;
  bool had_seconds = false;
  if (!ParseDate(s, c) || !(s.Accept('T') || s.Accept('t')) || !ParseClock(s, c, had_seconds) ||
      !had_seconds) {
    return Fail("parsing time \"" + std::string(text) + "\": not RFC 3339");
  }
  int offset = 0;
  // Accept has already consumed the letter and offset stays 0, so nothing is left to do.
  if (s.Accept('Z') || s.Accept('z')) {
  } else {
    int sign = s.Accept('+') ? 1 : (s.Accept('-') ? -1 : 0);
    auto hh = sign != 0 ? s.Digits(2) : std::nullopt;
    // mm has a value only when sign, hours and ':' all matched, so testing it first also
    // guarantees that *hh can be read.
    auto mm = hh && s.Accept(':') ? s.Digits(2) : std::nullopt;
    if (!mm || *hh > 23 || *mm > 59) {
      return Fail("parsing time \"" + std::string(text) + "\": not RFC 3339");
    }
    offset = sign * (*hh * 3600 + *mm * 60);
  }
  if (!s.done()) return Fail("parsing time \"" + std::string(text) + "\": not RFC 3339");
  auto t = ToTime(c, offset);
  // The shape was right but the values were not, as in 30 February or hour 24, hence a message of
  // its own.
  if (!t) return Fail("parsing time \"" + std::string(text) + "\": out of range");
  return *t;
}

}  // namespace tidewell
