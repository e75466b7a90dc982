#include "scheduler/cron.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "common/unicode.h"

namespace tidewell::scheduler {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    size_t ws = unicode::WhiteSpaceAtStart(text.substr(i));
    if (ws == 0) {
      if (start == std::string_view::npos) start = i;
      ++i;
      continue;
    }
    if (start != std::string_view::npos) {
      fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += ws;
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos = s.find(sep); pos != std::string_view::npos; pos = s.find(sep, start)) {
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

enum class Decimal { kValid, kTooLarge, kNotDecimal };

// Reads an optional sign and one or more ASCII digits, nothing else.
Decimal ReadDecimal(std::string_view s, int64_t& value) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Decimal::kNotDecimal;
  }
  // from_chars takes a '-' but not a '+'.
  std::string_view number = s.front() == '+' ? digits : s;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) return Decimal::kTooLarge;
  return end == number.data() + number.size() ? Decimal::kValid : Decimal::kNotDecimal;
}

// A decimal integer that fits 64 bits, or nothing.
std::optional<int64_t> ParseInt64(std::string_view s) {
  int64_t value = 0;
  if (ReadDecimal(s, value) != Decimal::kValid) return std::nullopt;
  return value;
}

// A range end or step base: never refused. Text that is not a number counts
// as 0; a number too large for 64 bits as the 64-bit bound on its side.
int64_t RangeBound(std::string_view s) {
  int64_t value = 0;
  switch (ReadDecimal(s, value)) {
    case Decimal::kValid:
      return value;
    case Decimal::kTooLarge:
      return s.front() == '-' ? INT64_MIN : INT64_MAX;
    case Decimal::kNotDecimal:
      break;
  }
  return 0;
}

// Appends start, start+step, ... up to `end`, leaving out the values outside
// [lo, hi]. Needs step >= 1 and lo <= hi; never overflows, whatever the ends.
void AppendStepped(std::vector<int64_t>& list, int64_t start, int64_t end, int64_t step, int64_t lo,
                   int64_t hi) {
  const int64_t top = std::min(end, hi);
  if (top < lo || start > top) return;
  int64_t first = start;
  if (start < lo) {
    // The first value of the sequence at or above lo, computed without
    // stepping through the values below it.
    const uint64_t distance = static_cast<uint64_t>(lo) - static_cast<uint64_t>(start);
    const uint64_t rem = distance % static_cast<uint64_t>(step);
    const uint64_t past = rem == 0 ? 0 : static_cast<uint64_t>(step) - rem;
    if (past > static_cast<uint64_t>(top - lo)) return;
    first = lo + static_cast<int64_t>(past);
  }
  for (int64_t v = first;; v += step) {
    list.push_back(v);
    if (top - v < step) break;
  }
}

// The start and end of a range "a-b", or an error naming `quoted`.
Result<std::pair<int64_t, int64_t>> ParseRange(std::string_view range, std::string_view quoted) {
  std::vector<std::string_view> ends = Split(range, '-');
  if (ends.size() != 2) return Fail("invalid range: " + std::string(quoted));
  return std::pair{RangeBound(ends[0]), RangeBound(ends[1])};
}

Result<void> AppendElement(std::vector<int64_t>& list, std::string_view element, int64_t min,
                           int64_t max) {
  if (element.find('/') != std::string_view::npos) {
    std::vector<std::string_view> parts = Split(element, '/');
    if (parts.size() != 2) return Fail("invalid step: " + std::string(element));
    std::optional<int64_t> step = ParseInt64(parts[1]);
    if (!step) return Fail("invalid step value: " + std::string(parts[1]));
    if (*step < 1) return Fail("step " + std::to_string(*step) + " is below 1");
    std::string_view base = parts[0];
    int64_t start = min, end = max;
    if (base != "*") {
      if (base.find('-') == std::string_view::npos) {
        start = end = RangeBound(base);
      } else {
        auto range = ParseRange(base, base);
        if (!range) return Fail(range.error());
        std::tie(start, end) = *range;
      }
    }
    AppendStepped(list, start, end, *step, min, max);
    return {};
  }
  if (element.find('-') != std::string_view::npos) {
    auto range = ParseRange(element, element);
    if (!range) return Fail(range.error());
    AppendStepped(list, range->first, range->second, 1, min, max);
    return {};
  }
  std::optional<int64_t> value = ParseInt64(element);
  if (!value) return Fail("invalid value: " + std::string(element));
  if (*value < min || *value > max) {
    return Fail("value " + std::to_string(*value) + " out of range [" + std::to_string(min) + "," +
                std::to_string(max) + "]");
  }
  list.push_back(*value);
  return {};
}

struct FieldSpec {
  std::string_view name;
  int64_t min, max;
  std::vector<int64_t> CronExpr::*list;
};

constexpr std::array<FieldSpec, 5> kFields{{
    {"minute", 0, 59, &CronExpr::Minute},
    {"hour", 0, 23, &CronExpr::Hour},
    {"day of month", 1, 31, &CronExpr::DayOfMonth},
    {"month", 1, 12, &CronExpr::Month},
    {"day of week", 0, 6, &CronExpr::DayOfWeek},
}};

// The calendar fields of one UTC minute.
struct Civil {
  int64_t minute, hour, dayOfMonth, month, dayOfWeek;
};

Civil ToCivil(Time t) {
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const auto inDay = floor<minutes>(t - day);
  return Civil{
      .minute = inDay.count() % 60,
      .hour = inDay.count() / 60,
      .dayOfMonth = static_cast<unsigned>(ymd.day()),
      .month = static_cast<unsigned>(ymd.month()),
      .dayOfWeek = std::chrono::weekday(day).c_encoding(),
  };
}

// A list as a bit set over 0-63; values outside can never match a calendar
// field, so leaving them out changes no answer.
uint64_t Mask(const std::vector<int64_t>& list) {
  uint64_t mask = 0;
  for (int64_t v : list) {
    if (v >= 0 && v < 64) mask |= uint64_t{1} << v;
  }
  return mask;
}

// The bits lo..hi (0 <= lo <= hi < 63).
constexpr uint64_t Bits(int64_t lo, int64_t hi) {
  return ((uint64_t{1} << (hi + 1)) - 1) & ~((uint64_t{1} << lo) - 1);
}

bool Has(uint64_t mask, int64_t v) { return ((mask >> v) & 1) != 0; }

// The smallest value in `mask` above `v` (0 <= v < 63), or 64 when none is.
int64_t NextInMask(uint64_t mask, int64_t v) {
  const uint64_t later = (mask >> (v + 1)) << (v + 1);
  return later == 0 ? 64 : std::countr_zero(later);
}

// Days from weekday `dow` to the next weekday in `mask` (1-7); needs a mask
// with some weekday in it.
int64_t DaysToWeekday(uint64_t mask, int64_t dow) {
  int64_t ahead = 1;
  while (!Has(mask, (dow + ahead) % 7)) ++ahead;
  return ahead;
}

// One Gregorian cycle: 400 years are exactly 146097 days (20871 weeks), after
// which dates and weekdays repeat.
constexpr days kSearchSpan{146097};

// One field with bounds [min, max] as its value list; the errors carry no
// field name.
Result<std::vector<int64_t>> ParseField(std::string_view field, int64_t min, int64_t max) {
  std::vector<int64_t> list;
  if (field == "*") {
    AppendStepped(list, min, max, 1, min, max);
    return list;
  }
  for (std::string_view element : Split(field, ',')) {
    if (auto appended = AppendElement(list, element, min, max); !appended) {
      return Fail(appended.error());
    }
  }
  return list;
}

bool Contains(const std::vector<int64_t>& list, int64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

Result<CronExpr> ParseCron(std::string_view text) {
  std::vector<std::string_view> fields = SplitFields(text);
  if (fields.size() != kFields.size()) {
    return Fail("expected 5 fields, got " + std::to_string(fields.size()));
  }
  CronExpr expr;
  for (size_t i = 0; i < kFields.size(); ++i) {
    const FieldSpec& spec = kFields[i];
    auto list = ParseField(fields[i], spec.min, spec.max);
    if (!list) return Fail(Error::wrap(spec.name, list.error()));
    expr.*spec.list = std::move(*list);
  }
  return expr;
}

bool CronExpr::Matches(Time t) const {
  const Civil c = ToCivil(t);
  return Contains(Minute, c.minute) && Contains(Hour, c.hour) &&
         Contains(DayOfMonth, c.dayOfMonth) && Contains(Month, c.month) &&
         Contains(DayOfWeek, c.dayOfWeek);
}

// Walks the same candidates as a minute-by-minute search (`from` plus whole
// minutes), but when a candidate's month, day or hour cannot match, jumps to
// the first minute of the next month, selected day of month, selected weekday,
// hour or selected minute: every minute skipped shares a failing field, so
// none of them could have matched, and the first match found is the one the
// plain search finds. Each month then costs a few steps, which keeps 400 years
// of an expression that never matches cheap.
std::optional<Time> NextRun(const CronExpr& expr, Time from) {
  // Each mask keeps only its field's bounds, so that an empty one is exact.
  const uint64_t minuteMask = Mask(expr.Minute) & Bits(0, 59),
                 hourMask = Mask(expr.Hour) & Bits(0, 23),
                 domMask = Mask(expr.DayOfMonth) & Bits(1, 31),
                 monthMask = Mask(expr.Month) & Bits(1, 12),
                 dowMask = Mask(expr.DayOfWeek) & Bits(0, 6);
  // A field that selects nothing matches no moment.
  if (minuteMask == 0 || hourMask == 0 || domMask == 0 || monthMask == 0 || dowMask == 0) {
    return std::nullopt;
  }
  const auto fromMinute = floor<minutes>(from);
  const auto withinMinute = from - fromMinute;
  const auto last = fromMinute + kSearchSpan;

  auto m = fromMinute + minutes(1);
  while (m <= last) {
    const auto day = floor<days>(m);
    const year_month_day ymd(day);
    const auto firstOfNextMonth =
        sys_days(year_month_day(ymd.year() / ymd.month() / 1) + std::chrono::months(1));
    if (!Has(monthMask, static_cast<unsigned>(ymd.month()))) {
      m = firstOfNextMonth;
      continue;
    }
    const int64_t dom = static_cast<unsigned>(ymd.day());
    if (!Has(domMask, dom)) {
      const int64_t next = NextInMask(domMask, dom);
      const int64_t monthDays = (firstOfNextMonth - (day - days(dom - 1))).count();
      m = next <= monthDays ? day + days(next - dom) : firstOfNextMonth;
      continue;
    }
    const int64_t dow = std::chrono::weekday(day).c_encoding();
    if (!Has(dowMask, dow)) {
      m = day + days(DaysToWeekday(dowMask, dow));
      continue;
    }
    const int64_t inDay = (m - day).count();
    const auto hourStart = day + hours(inDay / 60);
    if (!Has(hourMask, inDay / 60)) {
      m = hourStart + hours(1);
      continue;
    }
    const int64_t minute = inDay % 60;
    if (!Has(minuteMask, minute)) {
      const int64_t next = NextInMask(minuteMask, minute);
      m = next < 60 ? hourStart + minutes(next) : hourStart + hours(1);
      continue;
    }
    return m + withinMinute;
  }
  return std::nullopt;
}

}  // namespace tidewell::scheduler
