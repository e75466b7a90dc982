// Which snapshots to keep: rules of time buckets over the snapshot names,
// all in UTC. Pure: the same names, time and rules give the same answer.
//
// A rule "COUNT UNIT:EVERY" (such as "14d:daily") covers the snapshots
// younger than COUNT hours (h), days (d), weeks (w), calendar months (m) or
// calendar years (y) before `now`, and keeps the newest snapshot of each
// bucket among them: of each hour, UTC day, ISO week (Monday to Sunday),
// month or year, or every one of them for "all". A snapshot is kept when any
// rule keeps it. The newest snapshot is always kept, and so is any snapshot
// named after `now` (a clock set back must not cost versions).
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tidewell::syncengine {

inline constexpr std::string_view kDefaultRetention =
    "24h:all,14d:daily,8w:weekly,24m:monthly,5y:yearly";

enum class RetentionUnit { kHours, kDays, kWeeks, kMonths, kYears };
enum class RetentionBucket { kAll, kHourly, kDaily, kWeekly, kMonthly, kYearly };

struct RetentionRule {
  int count = 0;  // 1..kMaxRetentionCount
  RetentionUnit unit = RetentionUnit::kDays;
  RetentionBucket every = RetentionBucket::kDaily;
  bool operator==(const RetentionRule&) const = default;
};

inline constexpr int kMaxRetentionCount = 10000;

// Parses comma-separated rules; blanks around a rule are ignored. Errors
// name the rule and say what was expected ("rule \"3x:daily\": unknown unit
// \"x\" (h, d, w, m or y)").
Result<std::vector<RetentionRule>> ParseRetentionRules(std::string_view text);

// The names to keep among `names`, newest first. Names that are not
// complete snapshot names are never in the answer (the caller never removes
// them either).
std::vector<std::string> PlanRetention(std::span<const std::string> names,
                                       std::chrono::sys_seconds now,
                                       std::span<const RetentionRule> rules);

}  // namespace tidewell::syncengine
