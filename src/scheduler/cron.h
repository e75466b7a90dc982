// Five-field cron expressions: parsing, matching and the next matching moment.
//
// An expression is "minute hour day-of-month month day-of-week", fields
// separated by white space. A field is `*`, or a comma-separated list of
// elements; an element is a value ("5"), a range ("1-5"), or a stepped range
// ("*/15", "10-20/5", "5/15" = only 5). Day of week runs 0 (Sunday) to 6.
// Day of month and day of week must both match, like every other field.
//
//   auto expr = scheduler::ParseCron("*/15 * * * *");
//   if (!expr) return Fail(expr.error());   // "minute: invalid value: x"
//   std::optional<Time> next = scheduler::NextRun(*expr, Now());
//   if (!next) ...;                         // "0 0 31 2 *": never runs
//
// Everything here is pure: no state, no I/O, no logging.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace tidewell::scheduler {

// The values each field selects, in the order the field's text produced them
// (duplicates stay, nothing is sorted). A list may be empty, and then the
// expression matches no moment. Values outside a field's bounds are never
// stored, so every list is bounded by the length of its text.
struct CronExpr {
  std::vector<int64_t> Minute;      // 0-59
  std::vector<int64_t> Hour;        // 0-23
  std::vector<int64_t> DayOfMonth;  // 1-31
  std::vector<int64_t> Month;       // 1-12
  std::vector<int64_t> DayOfWeek;   // 0-6, 0 = Sunday

  // True when the minute of `t` (in UTC) is selected by all five fields.
  // Seconds and smaller parts of `t` play no part.
  bool Matches(Time t) const;
};

// Parses an expression. Fails with "expected 5 fields, got N", or with the
// first failing field's error wrapped in its name ("minute: ...", "hour: ...",
// "day of month: ...", "month: ...", "day of week: ..."); the field's own
// error stays reachable as the cause. A field's errors, with [min, max] its
// bounds:
//   "invalid step: <element>"        an element with other than one '/'
//   "invalid step value: <step>"     a step that is not a decimal integer
//   "step <n> is below 1"            a step of zero or less
//   "invalid range: <range>"         a range with other than one '-'
//   "invalid value: <element>"       a single value that is not a decimal
//                                    integer (also empty, or `*` in a list)
//   "value <n> out of range [<min>,<max>]"
// Range ends and step bases are not checked: a part that is not a number
// counts as 0, a number beyond 64 bits as the nearest 64-bit value, and
// values outside [min, max] are left out (they could never match).
Result<CronExpr> ParseCron(std::string_view text);

// The first moment after `from` that matches: the first of `from` plus 1, 2,
// ... minutes that does, so the result keeps the seconds and fraction of
// `from` and is strictly later than it. The Gregorian calendar, weekdays
// included, repeats every 400 years, so the search ends there: nothing when
// no moment matches at all ("0 0 31 2 *", a field that selects nothing).
// An expression that matches some moment matches again after every moment,
// so nothing after one `from` means nothing after any.
std::optional<Time> NextRun(const CronExpr& expr, Time from);

}  // namespace tidewell::scheduler
