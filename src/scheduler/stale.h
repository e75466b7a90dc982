// The dead-man's switch: which sync pairs have gone too long without a
// success, and what the scheduler does about each at a tick.
#pragma once

#include <optional>

#include "common/time.h"
#include "models/job_stats.h"
#include "models/pair_settings.h"

namespace tidewell::scheduler {

// What is known of one pair at a tick.
struct StaleInput {
  // The pair's limit in hours; 0 or less: the switch is off for it.
  int afterHours = 0;
  bool enabled = true;
  std::optional<Time> lastSuccess;
  // When its first run started; counts in place of a success it never had.
  std::optional<Time> firstStarted;
  // When "pair.stale" was last sent; set until the pair recovers.
  std::optional<Time> notifiedAt;
};

enum class StaleAction {
  kNone,
  // Send "pair.stale" and store the time.
  kNotify,
  // Send "pair.recovered" and clear the stored time.
  kRecover,
  // Clear the stored time without a word: the switch went off for the pair.
  kForget,
};

struct StaleVerdict {
  bool stale = false;
  StaleAction action = StaleAction::kNone;

  bool operator==(const StaleVerdict&) const = default;
};

// A pair is stale when its last success (or, lacking one, the start of its
// first run) lies `afterHours` or more before `now`; a pair that never ran
// and a disabled one are not. A stale pair is notified once, and again
// every `afterHours` while it stays stale; a notified pair that is no longer
// stale recovers.
StaleVerdict CheckStale(const StaleInput& in, Time now);

// The input for `pair`: its own limit (`own`, null when it has no settings
// row) or else `defaultHours`, and its stored notice time.
StaleInput StaleInputOf(const models::PairRunSummary& pair, const models::PairSettings* own,
                        int defaultHours);

}  // namespace tidewell::scheduler
