#include "syncengine/snapshot_retention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncengine/snapshot_name.h"

namespace tidewell::syncengine {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::chrono::sys_seconds At(std::string_view name) { return ParseSnapshotName(name).value(); }

TEST(RetentionRulesTest, ParsesTheDefaultAndSpacedRules) {
  auto rules = ParseRetentionRules(kDefaultRetention);
  ASSERT_TRUE(rules) << rules.error().message();
  EXPECT_THAT(*rules, ElementsAreArray(std::vector<RetentionRule>{
                          {24, RetentionUnit::kHours, RetentionBucket::kAll},
                          {14, RetentionUnit::kDays, RetentionBucket::kDaily},
                          {8, RetentionUnit::kWeeks, RetentionBucket::kWeekly},
                          {24, RetentionUnit::kMonths, RetentionBucket::kMonthly},
                          {5, RetentionUnit::kYears, RetentionBucket::kYearly}}));
  auto spaced = ParseRetentionRules(" 2h:hourly , 10000d:all");
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_THAT(*spaced, ElementsAreArray(std::vector<RetentionRule>{
                           {2, RetentionUnit::kHours, RetentionBucket::kHourly},
                           {10000, RetentionUnit::kDays, RetentionBucket::kAll}}));
}

TEST(RetentionRulesTest, RefusesBadRulesSayingWhy) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"", "no retention rules"},
      {"  ", "no retention rules"},
      {"14d:daily,", "empty retention rule"},
      {"14d:daily,,2h:all", "empty retention rule"},
      {"daily", "rule \"daily\": want COUNT UNIT:BUCKET"},
      {"d:daily", "rule \"d:daily\": want COUNT UNIT:BUCKET"},
      {"14d", "rule \"14d\": want COUNT UNIT:BUCKET"},
      {"3x:daily", "rule \"3x:daily\": unknown unit \"x\" (h, d, w, m or y)"},
      {"3d:fortnightly", "unknown bucket \"fortnightly\""},
      {"3d:", "unknown bucket \"\""},
      {"0d:daily", "the count must be 1 to 10000"},
      {"-1d:daily", "the count must be 1 to 10000"},
      {"10001d:daily", "the count must be 1 to 10000"},
      {"99999999999999d:daily", "the count must be a whole number"},
      {"+3d:daily", "the count must be a whole number"},
      {"1.5d:daily", "the count must be a whole number"},
      {std::string(2000, '1') + "d:all", "longer than 1024 characters"},
  };
  for (const Case& c : cases) {
    auto rules = ParseRetentionRules(c.text);
    ASSERT_FALSE(rules) << c.text;
    EXPECT_THAT(rules.error().message(), HasSubstr(c.want)) << c.text;
  }
}

std::vector<std::string> Keep(const std::vector<std::string>& names, std::string_view now,
                              std::string_view rules) {
  return PlanRetention(names, At(now), ParseRetentionRules(rules).value());
}

// Names over two years before a Monday morning (2027-01-04 is the first
// day of ISO week 1 of 2027), each with the rule that keeps it or the
// newer name of its bucket that wins over it.
TEST(PlanRetentionTest, DefaultRulesOverTwoYears) {
  const std::vector<std::string> names = {
      "2027-01-05T000000Z",  // after now: kept (clock set back)
      "2027-01-04T031000Z",  // 24h:all
      "2027-01-04T000000Z",  // 24h:all
      "2027-01-03T040000Z",  // 24h:all (23h15 old)
      "2027-01-03T030000Z",  // 24h15 old: its day, week, month are won by newer ones
      "2027-01-02T230000Z",  // newest of 2 January: daily
      "2027-01-02T010000Z",  // loses to 23:00 of its day
      "2026-12-25T120000Z",  // daily
      "2026-12-21T120000Z",  // daily: the 14 days reach back to 21 December 03:15
      "2026-12-20T120000Z",  // out of the daily window; newest of week 14..20 December
      "2026-12-15T120000Z",  // loses to the 20th in its week, to the 25th in December
      "2026-11-10T000000Z",  // weekly (8 weeks reach to 9 November 03:15), also monthly
      "2026-11-09T010000Z",  // before the weekly window; November won by the 10th
      "2026-06-30T235959Z",  // monthly
      "2026-06-01T000000Z",  // loses to 30 June
      "2025-12-31T235959Z",  // monthly, and the newest of 2025
      "2025-02-28T120000Z",  // monthly
      "2025-02-01T000000Z",  // loses to 28 February
      "2025-01-04T040000Z",  // monthly: 24 months reach to 2025-01-04 03:15
      "2025-01-04T030000Z",  // before that, and 2025 is won by 31 December
      "2024-03-01T000000Z",  // yearly
      "2024-01-01T000000Z",  // loses to March in 2024
      "2021-06-01T000000Z",  // more than 5 years old
      "latest",              // not a snapshot name: never kept, never counted
      "2027-01-04T031500Z.partial",
  };
  EXPECT_THAT(Keep(names, "2027-01-04T031500Z", kDefaultRetention),
              ElementsAreArray({"2027-01-05T000000Z", "2027-01-04T031000Z", "2027-01-04T000000Z",
                                "2027-01-03T040000Z", "2027-01-02T230000Z", "2026-12-25T120000Z",
                                "2026-12-21T120000Z", "2026-12-20T120000Z", "2026-11-10T000000Z",
                                "2026-06-30T235959Z", "2025-12-31T235959Z", "2025-02-28T120000Z",
                                "2025-01-04T040000Z", "2024-03-01T000000Z"}));
}

TEST(PlanRetentionTest, Cases) {
  struct Case {
    std::string name;
    std::vector<std::string> names;
    std::string now, rules;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the newest survives rules that cover nothing",
       {"2025-03-01T000000Z", "2026-01-01T000000Z", "2024-01-01T000000Z"},
       "2027-01-04T031500Z",
       "1d:all",
       {"2026-01-01T000000Z"}},
      {"nothing to keep of nothing", {}, "2027-01-04T031500Z", kDefaultRetention.data(), {}},
      {"hourly buckets are whole UTC hours",
       {"2027-01-04T025959Z", "2027-01-04T020000Z", "2027-01-04T015959Z", "2027-01-04T011500Z"},
       "2027-01-04T031500Z",
       "2h:hourly",
       {"2027-01-04T025959Z", "2027-01-04T015959Z"}},
      {"a week runs Monday to Sunday",
       {"2027-01-04T000000Z", "2027-01-03T235959Z", "2026-12-28T000000Z", "2026-12-27T235959Z"},
       "2027-01-04T031500Z",
       "3w:weekly",
       {"2027-01-04T000000Z", "2027-01-03T235959Z", "2026-12-27T235959Z"}},
      {"a month back from 31 March is the end of February",
       {"2027-02-28T120000Z", "2027-02-28T110000Z", "2027-02-27T000000Z"},
       "2027-03-31T115959Z",
       "1m:all",
       {"2027-02-28T120000Z"}},
      {"a day boundary is midnight UTC",
       {"2027-01-03T235959Z", "2027-01-03T000000Z", "2027-01-02T235959Z"},
       "2027-01-04T000001Z",
       "3d:daily",
       {"2027-01-03T235959Z", "2027-01-02T235959Z"}},
      {"years",
       {"2026-12-31T000000Z", "2026-01-01T000000Z", "2025-06-01T000000Z", "2022-06-01T000000Z"},
       "2027-01-04T031500Z",
       "2y:yearly",
       {"2026-12-31T000000Z", "2025-06-01T000000Z"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Keep(c.names, c.now, c.rules), ElementsAreArray(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace tidewell::syncengine
