/*
 * Exercises the cron schedule arithmetic and the text in which run times are shown. Cases hold an
 * expression, a starting moment and the expected moments as plain text; Expr parses the first, At
 * the second, and results are compared as formatted strings so a mismatch prints readably.
 * FirstRunAfter gives one moment, NextRuns a chain of them.
 */
#include "ctl/run_times.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_time.h"
#include "support/env.h"

namespace tidewell::ctl {
namespace {

using testing::At;

// EXPECT is used because a fatal assertion cannot return from a function with a result. A text
// that does not parse marks the test as failed and carries on with a default expression.
scheduler::CronExpr Expr(const std::string& text) {
  auto e = scheduler::ParseCron(text);
  EXPECT_TRUE(e) << text;
  return e.value_or(scheduler::CronExpr{});
}

TEST(RunTimesTest, FirstRunIsTheNextMatchingWholeMinute) {
  struct Case {
    std::string expr, now, want;
  };
  // The start is exclusive and seconds are rounded up to a whole minute: one nanosecond past
  // 10:15:00 already skips that quarter and gives 10:30:00. From Wednesday 8 July, weekday 1 lands
  // on Monday 13 July.
  const std::vector<Case> cases = {
      {"* * * * *", "2026-07-08 10:03:27.5", "2026-07-08 10:04:00"},
      // A moment exactly on a matching minute is not "after" it.
      {"* * * * *", "2026-07-08 10:03:00", "2026-07-08 10:04:00"},
      {"*/15 * * * *", "2026-07-08 10:03:27", "2026-07-08 10:15:00"},
      {"*/15 * * * *", "2026-07-08 10:15:00.000000001", "2026-07-08 10:30:00"},
      {"0 3 * * *", "2026-07-08 03:00:59", "2026-07-09 03:00:00"},
      {"0 3 * * 1", "2026-07-08 12:00:00", "2026-07-13 03:00:00"},  // a Wednesday
      {"0 0 29 2 *", "2027-07-08 12:00:00", "2028-02-29 00:00:00"},
      {"59 23 31 12 *", "2026-12-31 23:59:30", "2027-12-31 23:59:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr + " from " + c.now);
    auto first = FirstRunAfter(Expr(c.expr), At(c.now));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(FormatDbTime(*first), FormatDbTime(At(c.want)));
  }
}

TEST(RunTimesTest, ExpressionThatNeverMatchesIsRefused) {
  // These texts do parse, since Expr would fail the test otherwise; the refusal comes from the
  // search. "30-10" is a minute range that runs backwards and so holds no minute.
  for (const char* expr : {"0 0 31 2 *", "30-10 * * * *", "0 0 30 2 *", "0 0 31 4,6,9,11 *"}) {
    auto first = FirstRunAfter(Expr(expr), At("2026-07-08 12:00:00"));
    ASSERT_FALSE(first) << expr;
    EXPECT_EQ(first.error().message(), "the expression matches no date at all");
  }
}

TEST(RunTimesTest, RunsMoreThanAYearApartAreFound) {
  struct Case {
    std::string expr, now;
    std::vector<std::string> want;
  };
  // Day of month and weekday must both match here: "0 0 13 * 5" means Friday the 13th, which
  // leaves a gap of fourteen months between August 2027 and October 2028.
  const std::vector<Case> cases = {
      {"0 0 29 2 *",
       "2026-07-08 12:00:00",
       {"2028-02-29 00:00:00 +0000 UTC", "2032-02-29 00:00:00 +0000 UTC",
        "2036-02-29 00:00:00 +0000 UTC"}},
      {"0 0 13 * 5",
       "2027-08-01 00:00:00",
       {"2027-08-13 00:00:00 +0000 UTC", "2028-10-13 00:00:00 +0000 UTC",
        "2029-04-13 00:00:00 +0000 UTC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto runs = NextRuns(Expr(c.expr), At(c.now), 3);
    ASSERT_TRUE(runs) << runs.error().message();
    std::vector<std::string> got;
    for (Time t : *runs) got.push_back(FormatDbTime(t));
    EXPECT_EQ(got, c.want);
  }
}

TEST(RunTimesTest, NextRunsFollowEachOther) {
  // The matching hours are 0, 8 and 16, so from 09:59:59 the chain starts at 16:00 and crosses
  // midnight on its second step.
  auto runs = NextRuns(Expr("0 */8 * * *"), At("2026-07-08 09:59:59"), 4);
  ASSERT_TRUE(runs);
  std::vector<std::string> got;
  for (Time t : *runs) got.push_back(FormatDbTime(t));
  EXPECT_THAT(got, ::testing::ElementsAre(
                       "2026-07-08 16:00:00 +0000 UTC", "2026-07-09 00:00:00 +0000 UTC",
                       "2026-07-09 08:00:00 +0000 UTC", "2026-07-09 16:00:00 +0000 UTC"));
}

TEST(RunTimesTest, ShownInUtcAndInTheLocalZone) {
  // The zone rule puts winter at UTC+1 and summer at UTC+2, so 23:30 UTC in July falls on the next
  // local day.
  testing::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(ShowUtc(At("2026-12-21 03:00:00")), "2026-12-21 03:00:00 UTC");
  EXPECT_EQ(ShowLocal(At("2026-12-21 03:00:00")), "2026-12-21 04:00:00 CET");
  EXPECT_EQ(ShowLocal(At("2026-07-08 23:30:00")), "2026-07-09 01:30:00 CEST");
}

}  // namespace
}  // namespace tidewell::ctl
