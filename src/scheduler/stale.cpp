/*
 * Judges one sync pair from values alone: StaleInputOf gathers them and CheckStale turns them into
 * a verdict, leaving storing and sending to the caller.
 */
#include "scheduler/stale.h"

#include <chrono>

namespace tidewell::scheduler {

StaleVerdict CheckStale(const StaleInput& in, Time now) {
  const std::optional<Time> since = in.lastSuccess ? in.lastSuccess : in.firstStarted;
  if (in.afterHours <= 0 || !in.enabled || !since) {
    return {.stale = false, .action = in.notifiedAt ? StaleAction::kForget : StaleAction::kNone};
  }
  const auto limit = std::chrono::hours(in.afterHours);
  // A pair exactly at its limit is stale: with afterHours 24 and a success 24 hours ago, 24 < 24
  // is false.
  if (now - *since < limit) {
    return {.stale = false, .action = in.notifiedAt ? StaleAction::kRecover : StaleAction::kNone};
  }
  const bool due = !in.notifiedAt || now - *in.notifiedAt >= limit;
  return {.stale = true, .action = due ? StaleAction::kNotify : StaleAction::kNone};
}

StaleInput StaleInputOf(const models::PairRunSummary& pair, const models::PairSettings* own,
                        int defaultHours) {
  StaleInput in;
  // A pair's own 0 wins over defaultHours and so switches the check off.
  in.afterHours = own && own->StaleAfterHours ? *own->StaleAfterHours : defaultHours;
  in.enabled = pair.Enabled;
  in.lastSuccess = pair.LastSuccessAt;
  in.firstStarted = pair.FirstStartedAt;
  if (own) in.notifiedAt = own->StaleNotifiedAt;
  return in;
}

}  // namespace tidewell::scheduler
