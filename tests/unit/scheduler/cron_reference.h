// The plain next-run search, one candidate minute after another, against
// which the faster search of NextRun is checked and measured. It reads the
// calendar with the C library rather than with the code under test.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "common/time.h"
#include "scheduler/cron.h"

namespace tidewell::scheduler::testing {

// Whether the UTC minute of `t` is selected by all five lists.
inline bool MatchesByGmtime(const CronExpr& e, Time t) {
  std::time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&secs, &tm);
  auto has = [](const std::vector<int64_t>& list, int64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  return has(e.Minute, tm.tm_min) && has(e.Hour, tm.tm_hour) && has(e.DayOfMonth, tm.tm_mday) &&
         has(e.Month, tm.tm_mon + 1) && has(e.DayOfWeek, tm.tm_wday);
}

// `from` plus 1, 2, ... minutes up to `span`; the first that matches, or
// nothing. A year costs about half a million candidates.
inline std::optional<Time> NextRunByMinutes(const CronExpr& expr, Time from,
                                            std::chrono::minutes span = std::chrono::days(365)) {
  for (int64_t i = 1; i <= span.count(); ++i) {
    Time candidate = from + std::chrono::minutes(i);
    if (MatchesByGmtime(expr, candidate)) return candidate;
  }
  return std::nullopt;
}

// The same answer over a whole Gregorian cycle (146097 days), cheap enough
// for expressions that never match: day after day, and within the first day
// whose date matches, the earliest of the times its hour and minute lists
// name.
inline std::optional<Time> NextRunByDays(const CronExpr& expr, Time from) {
  using std::chrono::days;
  using std::chrono::minutes;
  const Time fromMinute = std::chrono::floor<minutes>(from);
  const auto within = from - fromMinute;
  const Time last = fromMinute + days(146097) + within;
  // Whether the date fields match, asked at noon with any time allowed.
  CronExpr anyTime = expr;
  anyTime.Minute = {0};
  anyTime.Hour = {12};
  for (Time day = std::chrono::floor<days>(fromMinute); day <= last; day += days(1)) {
    if (!MatchesByGmtime(anyTime, day + std::chrono::hours(12))) continue;
    std::optional<Time> first;
    for (int64_t h : expr.Hour) {
      for (int64_t m : expr.Minute) {
        const Time candidate = day + minutes(h * 60 + m) + within;
        if (candidate > from && candidate <= last && MatchesByGmtime(expr, candidate) &&
            (!first || candidate < *first)) {
          first = candidate;
        }
      }
    }
    if (first) return first;
  }
  return std::nullopt;
}

}  // namespace tidewell::scheduler::testing
