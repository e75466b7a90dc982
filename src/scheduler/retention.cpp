#include "scheduler/retention.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tidewell::scheduler {
namespace {

using std::chrono::days;
using std::chrono::seconds;

using Seconds = std::chrono::sys_seconds;

// The local zone's offset from UTC at `t`. Only localtime_r is used, which
// reads the zone once and then shares it under the C library's lock;
// mktime would reread the TZ variable on every call.
seconds OffsetAt(Seconds t) {
  const std::time_t secs = t.time_since_epoch().count();
  std::tm local{};
  localtime_r(&secs, &local);
  return seconds(local.tm_gmtoff);
}

// The instant at which local clocks show `wall` (a local date and time
// written as if it were UTC). Where the zone's rules make the wall time occur
// twice or not at all, one of the instants close to it.
Seconds FromLocal(Seconds wall, seconds offsetNearby) {
  const seconds first = OffsetAt(wall - offsetNearby);
  const Seconds guess = wall - first;
  const seconds second = OffsetAt(guess);
  return second == first ? guess : wall - second;
}

}  // namespace

RetentionCutoff RetentionCutoffBefore(Time now, int dayCount) {
  const auto earliest = std::chrono::floor<seconds>(kEarliestTime);
  const Seconds whole = std::chrono::floor<seconds>(now);
  const seconds offsetNow = OffsetAt(whole);
  const Seconds wallNow = whole + offsetNow;
  const auto dayStart = std::chrono::floor<days>(wallNow);
  const auto localDay = dayStart - days(dayCount);
  const std::chrono::year_month_day ymd(localDay);

  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));

  // Same wall-clock time, that many calendar days earlier.
  const Seconds wall = localDay + (wallNow - dayStart);
  if (wall - days(1) < earliest) return RetentionCutoff{.Before = kEarliestTime, .LocalDate = date};
  const Seconds before = FromLocal(wall, offsetNow);
  return RetentionCutoff{.Before = before < earliest ? kEarliestTime : Time(before) + (now - whole),
                         .LocalDate = date};
}

}  // namespace tidewell::scheduler
