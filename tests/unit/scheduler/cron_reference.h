// The plain next-run search, one candidate minute after another, against
// which the faster search of NextRun is checked and measured. It reads the
// calendar with the C library rather than with the code under test.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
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

// `from` plus 1, 2, ... minutes up to 365 days; the first that matches, else
// `from` plus one day.
inline Time NextRunByMinutes(const CronExpr& expr, Time from) {
  constexpr int kMinutesInYear = 365 * 24 * 60;
  for (int i = 1; i <= kMinutesInYear; ++i) {
    Time candidate = from + std::chrono::minutes(i);
    if (MatchesByGmtime(expr, candidate)) return candidate;
  }
  return from + std::chrono::days(1);
}

}  // namespace tidewell::scheduler::testing
