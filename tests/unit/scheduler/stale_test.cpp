#include "scheduler/stale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/db_time.h"

namespace tidewell::scheduler {
namespace {

using namespace std::chrono_literals;
using tidewell::testing::At;

TEST(CheckStaleTest, Table) {
  const Time now = At("2031-03-14 10:00:00");
  using Ago = std::optional<std::chrono::minutes>;
  const Ago never;
  struct Case {
    std::string name;
    int hours;
    bool enabled;
    Ago success, firstStart, notified;
    bool stale;
    StaleAction action;
  };
  using enum StaleAction;
  const std::vector<Case> cases = {
      {"switch off", 0, true, 100h, 100h, never, false, kNone},
      {"never ran", 24, true, never, never, never, false, kNone},
      {"recent success", 24, true, 23h, 30h, never, false, kNone},
      {"success exactly the limit ago", 24, true, 24h, 30h, never, true, kNotify},
      {"old success, first time", 24, true, 30h, 30h, never, true, kNotify},
      {"never succeeded: counted from the first start", 24, true, never, 25h, never, true, kNotify},
      {"never succeeded, started recently", 24, true, never, 1h, never, false, kNone},
      {"a success beats the first start", 24, true, 1h, 90h, never, false, kNone},
      {"notified within the interval", 24, true, 40h, 40h, 16h, true, kNone},
      {"notified an interval ago", 24, true, 48h, 48h, 24h, true, kNotify},
      {"notified, then a success", 24, true, 1min, 90h, 2h, false, kRecover},
      {"notified, then the switch went off", 0, true, 90h, 90h, 2h, false, kForget},
      {"disabled pair", 24, false, 90h, 90h, never, false, kNone},
      {"notified, then disabled", 24, false, 90h, 90h, 2h, false, kForget},
  };
  auto at = [&](const Ago& ago) -> std::optional<Time> {
    if (!ago) return std::nullopt;
    return now - *ago;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaleInput in;
    in.afterHours = c.hours;
    in.enabled = c.enabled;
    in.lastSuccess = at(c.success);
    in.firstStarted = at(c.firstStart);
    in.notifiedAt = at(c.notified);
    const StaleVerdict got = CheckStale(in, now);
    EXPECT_EQ(got.stale, c.stale);
    EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(c.action));
  }
}

}  // namespace
}  // namespace tidewell::scheduler
