#include "wol/internal/wait_loop.h"

#include <algorithm>

#include "common/stop_wait.h"
#include "wol/waiter.h"

namespace tidewell::wol::internal {

bool SteadyWaitClock::SleepUntil(const std::stop_token& stop, Clock::time_point until) {
  return tidewell::SleepUntil(stop, until);
}

Result<void> RunWait(const std::stop_token& stop, WaitClock& clock, const Probe& probe,
                     const WaitSchedule& schedule) {
  if (schedule.interval <= Clock::duration::zero()) {
    return Fail("wake check interval must be positive");
  }
  const auto start = clock.Now();
  const auto deadline = start + schedule.timeout;
  auto interval = schedule.interval;
  auto nextTick = start + interval;
  for (;;) {
    if (!clock.SleepUntil(stop, nextTick)) return Fail(kWaitCancelled);
    // Success is tested before the deadline, so a late connection still counts.
    if (probe(stop)) return {};
    if (stop.stop_requested()) return Fail(kWaitCancelled);
    const auto now = clock.Now();
    if (now > deadline) return Fail(kWakeTimeout);
    if (now - start > schedule.timeout / 2 && interval < schedule.maxInterval) {
      // With a 60 s time-out and a 4 s interval, failures after the first 30 s give 6 s, 9 s and
      // then 10 s, the cap on 13.5 s.
      interval = std::min(interval * 3 / 2, schedule.maxInterval);
      nextTick = now + interval;
      continue;
    }
    nextTick += interval;
    if (nextTick <= now) {
      // Ticks passed during the probe: one is pending, the others are gone.
      nextTick += (now - nextTick) / interval * interval;
    }
  }
}

}  // namespace tidewell::wol::internal
