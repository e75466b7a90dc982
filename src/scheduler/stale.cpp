#include "scheduler/stale.h"

#include <chrono>

namespace tidewell::scheduler {

StaleVerdict CheckStale(const StaleInput& in, Time now) {
  const std::optional<Time> since = in.lastSuccess ? in.lastSuccess : in.firstStarted;
  if (in.afterHours <= 0 || !in.enabled || !since) {
    return {.stale = false, .action = in.notifiedAt ? StaleAction::kForget : StaleAction::kNone};
  }
  const auto limit = std::chrono::hours(in.afterHours);
  if (now - *since < limit) {
    return {.stale = false, .action = in.notifiedAt ? StaleAction::kRecover : StaleAction::kNone};
  }
  const bool due = !in.notifiedAt || now - *in.notifiedAt >= limit;
  return {.stale = true, .action = due ? StaleAction::kNotify : StaleAction::kNone};
}

}  // namespace tidewell::scheduler
