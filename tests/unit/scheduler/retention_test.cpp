#include "scheduler/retention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/scheduler/scheduler_fixture.h"

namespace tidewell::scheduler::testing {
namespace {

struct CutoffCase {
  const char* tz;
  std::string now;
  int days;
  std::string before;  // UTC
  std::string localDate;
};

TEST(RetentionCutoff, GoesBackCalendarDaysInTheLocalZone) {
  const std::vector<CutoffCase> cases = {
      {"UTC0", "2031-03-14 10:02:27.5", 30, "2031-02-12 10:02:27.5", "2031-02-12"},
      {"UTC0", "2031-03-14 10:02:27.5", 0, "2031-03-14 10:02:27.5", "2031-03-14"},
      {"UTC0", "2028-03-30 00:00:00", 30, "2028-02-29 00:00:00", "2028-02-29"},
      {"UTC0", "2031-03-01 05:00:00", 1, "2031-02-28 05:00:00", "2031-02-28"},
      // The local date differs from the UTC date of the same instant.
      {"<+14>-14", "2031-03-14 10:02:27.5", 30, "2031-02-12 10:02:27.5", "2031-02-13"},
      {"<-10>10", "2031-03-14 08:00:00", 1, "2031-03-13 08:00:00", "2031-03-12"},
      // Back across the start of summer time: the same local clock time,
      // so one hour more than 30 times 24 hours.
      {"EST5EDT,M3.2.0,M11.1.0", "2026-03-20 12:00:00", 30, "2026-02-18 13:00:00", "2026-02-18"},
      // And back across its end: one hour less.
      {"EST5EDT,M3.2.0,M11.1.0", "2026-11-20 15:00:00", 30, "2026-10-21 14:00:00", "2026-10-21"},
  };
  for (const CutoffCase& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.now + " - " + std::to_string(c.days));
    ScopedTimeZone tz(c.tz);
    RetentionCutoff cutoff = RetentionCutoffBefore(At(c.now), c.days);
    EXPECT_EQ(FormatDbTime(cutoff.Before), FormatDbTime(At(c.before)));
    EXPECT_EQ(cutoff.LocalDate, c.localDate);
  }
}

TEST(RetentionCutoff, BeforeTheEarliestTimeIsHeldThere) {
  ScopedTimeZone tz("UTC0");
  EXPECT_EQ(RetentionCutoffBefore(At("2031-03-14 10:02:27"), 1'000'000).Before, kEarliestTime);
}

}  // namespace
}  // namespace tidewell::scheduler::testing
