/*
 * Parses retention rules from text and applies them to snapshot names. ParseRetentionRules splits
 * the text at commas and gives up at the first rule ParseRule refuses. PlanRetention turns names
 * into times, newest first, then takes a window from WindowStart for each rule and a bucket number
 * from BucketOf for each snapshot inside it. Rules can only add to one shared set of keep flags,
 * so their order does not matter and none can undo another.
 */
#include "syncengine/snapshot_retention.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "syncengine/snapshot_name.h"

namespace tidewell::syncengine {
namespace {

using std::chrono::sys_seconds;

// Longer texts are refused before they are split.
constexpr size_t kMaxRulesText = 1024;

// Blanks and tabs go; a line break stays and makes the rule fail to parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<RetentionUnit> ParseUnit(char c) {
  switch (c) {
    case 'h':
      return RetentionUnit::kHours;
    case 'd':
      return RetentionUnit::kDays;
    case 'w':
      return RetentionUnit::kWeeks;
    case 'm':
      return RetentionUnit::kMonths;
    case 'y':
      return RetentionUnit::kYears;
    default:
      return std::nullopt;
  }
}

std::optional<RetentionBucket> ParseBucket(std::string_view word) {
  static constexpr std::pair<std::string_view, RetentionBucket> kBuckets[] = {
      {"all", RetentionBucket::kAll},         {"hourly", RetentionBucket::kHourly},
      {"daily", RetentionBucket::kDaily},     {"weekly", RetentionBucket::kWeekly},
      {"monthly", RetentionBucket::kMonthly}, {"yearly", RetentionBucket::kYearly},
  };
  for (const auto& [name, bucket] : kBuckets) {
    if (word == name) return bucket;
  }
  return std::nullopt;
}

Result<RetentionRule> ParseRule(std::string_view rule) {
  auto bad = [&](std::string_view why) {
    return Fail("rule \"" + std::string(rule) + "\": " + std::string(why));
  };
  const size_t colon = rule.find(':');
  // At least one digit and the unit letter must stand before the colon, so "d:daily" (colon at 1)
  // is refused. This also guarantees that `number` is not empty, which number.front() below relies
  // on.
  if (colon == std::string_view::npos || colon < 2) {
    return bad("want COUNT UNIT:BUCKET, such as 14d:daily");
  }
  // In "14d:daily" the colon is at 3: the count is the first 2 characters, the unit the one at
  // index 2.
  const std::string_view number = rule.substr(0, colon - 1);
  RetentionRule parsed;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed.count);
  // The end pointer must reach the colon's unit, or "1.5d" would pass as 1. A count too large for
  // int lands here through `ec`; a negative one parses and is refused by the range check.
  if (ec != std::errc() || end != number.data() + number.size() || number.front() == '+') {
    return bad("the count must be a whole number, such as 14 in 14d:daily");
  }
  // The upper bound also keeps WindowStart in range: 12 * 10000 months fits an int.
  if (parsed.count < 1 || parsed.count > kMaxRetentionCount) {
    return bad("the count must be 1 to " + std::to_string(kMaxRetentionCount));
  }
  const auto unit = ParseUnit(rule[colon - 1]);
  if (!unit)
    return bad("unknown unit \"" + std::string(1, rule[colon - 1]) + "\" (h, d, w, m or y)");
  parsed.unit = *unit;
  const std::string_view bucketWord = rule.substr(colon + 1);
  const auto bucket = ParseBucket(bucketWord);
  if (!bucket) {
    return bad("unknown bucket \"" + std::string(bucketWord) +
               "\" (all, hourly, daily, weekly, monthly or yearly)");
  }
  parsed.every = *bucket;
  return parsed;
}

// The first instant a rule covers: `count` units before `now`, months and
// years on the calendar (the day of month clamped to the target month's
// last day).
sys_seconds WindowStart(sys_seconds now, const RetentionRule& rule) {
  using namespace std::chrono;
  switch (rule.unit) {
    case RetentionUnit::kHours:
      return now - hours(rule.count);
    case RetentionUnit::kDays:
      return now - days(rule.count);
    case RetentionUnit::kWeeks:
      return now - weeks(rule.count);
    case RetentionUnit::kMonths:
    case RetentionUnit::kYears: {
      const sys_days today = floor<days>(now);
      year_month_day date(today);
      const months back =
          rule.unit == RetentionUnit::kMonths ? months(rule.count) : months(12 * rule.count);
      // The shift is done on year and month alone, since the same day may not exist there. One
      // month before 2027-03-31 is 2027-02, whose last day is 28, so the window starts on
      // 2027-02-28 at the time of day of `now`.
      year_month shifted = date.year() / date.month();
      shifted -= back;
      const year_month_day_last last(shifted.year(), month_day_last(shifted.month()));
      const day d = std::min(date.day(), last.day());
      return sys_days(shifted.year() / shifted.month() / d) + (now - today);
    }
  }
  // Reached just for a value outside the enum; the window is then empty and the rule keeps
  // nothing.
  return now;
}

// The bucket a time falls into, as a number unique within one rule.
int64_t BucketOf(sys_seconds t, RetentionBucket every) {
  using namespace std::chrono;
  switch (every) {
    case RetentionBucket::kAll:
      return t.time_since_epoch().count();
    case RetentionBucket::kHourly:
      return floor<hours>(t).time_since_epoch().count();
    case RetentionBucket::kDaily:
      return floor<days>(t).time_since_epoch().count();
    case RetentionBucket::kWeekly: {
      // Named by the day number of its Monday, so a week across New Year stays whole: Sunday
      // 2027-01-03 goes back 6 days to 2026-12-28.
      const sys_days day = floor<days>(t);
      const unsigned fromMonday = weekday(day).iso_encoding() - 1;
      return (day - days(fromMonday)).time_since_epoch().count();
    }
    case RetentionBucket::kMonthly: {
      const year_month_day date(floor<days>(t));
      // Months run 1 to 12, so neighbours never collide: December 2026 is 24324, January 2027 is
      // 24325.
      return int64_t{static_cast<int>(date.year())} * 12 + static_cast<unsigned>(date.month());
    }
    case RetentionBucket::kYearly:
      return static_cast<int>(year_month_day(floor<days>(t)).year());
  }
  return 0;
}

}  // namespace

Result<std::vector<RetentionRule>> ParseRetentionRules(std::string_view text) {
  if (text.size() > kMaxRulesText) {
    return Fail("retention rules longer than " + std::to_string(kMaxRulesText) + " characters");
  }
  std::vector<RetentionRule> rules;
  if (Trim(text).empty())
    return Fail("no retention rules (want such as " + std::string(kDefaultRetention) + ")");
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view rule =
        Trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    // A comma at the end leaves `start` at text.size(), where substr is still valid and gives an
    // empty rule, refused here.
    if (rule.empty()) return Fail("empty retention rule (two commas, or one at an end)");
    auto parsed = ParseRule(rule);
    if (!parsed) return Fail(parsed.error());
    rules.push_back(*parsed);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return rules;
}

std::vector<std::string> PlanRetention(std::span<const std::string> names, sys_seconds now,
                                       std::span<const RetentionRule> rules) {
  // Newest first; names of the same second (impossible on one side) would
  // keep both.
  std::vector<std::pair<sys_seconds, std::string>> snapshots;
  for (const std::string& name : names) {
    if (auto t = ParseSnapshotName(name)) snapshots.emplace_back(*t, name);
  }
  std::sort(snapshots.begin(), snapshots.end(), std::greater<>());
  // Equal entries are adjacent after the sort, so a name given twice is returned once.
  snapshots.erase(std::unique(snapshots.begin(), snapshots.end()), snapshots.end());

  std::vector<bool> keep(snapshots.size(), false);
  if (!snapshots.empty()) keep[0] = true;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    if (snapshots[i].first > now) keep[i] = true;
  }
  for (const RetentionRule& rule : rules) {
    const sys_seconds start = WindowStart(now, rule);
    // Bucket numbers mean something within one rule only, hence a new set per rule. A snapshot
    // that another rule kept already still takes its bucket here, so an older one in that bucket
    // is not kept in its place.
    std::set<int64_t> seen;
    for (size_t i = 0; i < snapshots.size(); ++i) {
      const sys_seconds t = snapshots[i].first;
      // The window excludes its start: for "24h:all" a snapshot exactly 24 hours old is not
      // covered.
      if (t > now || t <= start) continue;
      // Newest first, so the first of each bucket is its newest.
      if (seen.insert(BucketOf(t, rule.every)).second) keep[i] = true;
    }
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    if (keep[i]) kept.push_back(snapshots[i].second);
  }
  return kept;
}

}  // namespace tidewell::syncengine
