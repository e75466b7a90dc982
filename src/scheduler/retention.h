// The cut-off moment of the history purge.
#pragma once

#include <string>

#include "common/time.h"

namespace tidewell::scheduler {

struct RetentionCutoff {
  // The instant before which history is purged, to be compared in UTC.
  Time Before;
  // Before's calendar date in the server's local time zone, "YYYY-MM-DD".
  std::string LocalDate;
};

// `now` moved back `dayCount` calendar days in the server's local time zone:
// the same local clock time that many days earlier (so across a change to or
// from summer time the distance is not a whole number of 24-hour days). A
// cut-off before kEarliestTime is held there, where no history lies. Needs dayCount >= 0.
RetentionCutoff RetentionCutoffBefore(Time now, int dayCount);

}  // namespace tidewell::scheduler
