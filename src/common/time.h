// Time values and their text forms.
//
// Every time inside the program is a UTC instant with nanosecond precision.
// Times cross the database boundary only through FormatDbTime and
// ParseDbTime, and leave the API as RFC 3339 through FormatRfc3339.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell {

// Nanoseconds in 128 bits: the stored text forms allow any year from 0001
// to 9999, which 64 bits of nanoseconds (1678 to 2261) cannot hold.
__extension__ using TimeRep = __int128;
using Time = std::chrono::sys_time<std::chrono::duration<TimeRep, std::nano>>;

// The span the text forms can write and read: 0001-01-01 00:00:00 UTC to
// the last nanosecond of 9999-12-31 UTC. Times outside it are never made
// by reading a text; writing one is the caller's mistake.
inline constexpr Time kEarliestTime{
    std::chrono::sys_days(std::chrono::year(1) / std::chrono::January / 1)};
inline constexpr Time kLatestTime =
    Time{std::chrono::sys_days(std::chrono::year(10000) / std::chrono::January / 1)} -
    std::chrono::nanoseconds(1);

// The current instant.
Time Now();

// The parameter form of a DATETIME column, written in UTC:
// "2026-07-08 21:42:28.5 +0000 UTC" (fraction only when non-zero, trailing
// zeros dropped).
std::string FormatDbTime(Time t);

// The form the database writes itself (CURRENT_TIMESTAMP):
// "2026-07-08 21:42:28".
std::string FormatDbTimestamp(Time t);

// Reads a DATETIME text. Accepted:
//   "YYYY-MM-DD HH:MM:SS[.f] ±hhmm ABBR"  (ABBR letters only)
// and, after removing one trailing "Z":
//   "YYYY-MM-DD[ T]HH:MM:SS[.f]±hh:mm"
//   "YYYY-MM-DD[ T]HH:MM:SS[.f]"
//   "YYYY-MM-DD[ T]HH:MM"
//   "YYYY-MM-DD"
// Forms without an offset are UTC. Anything else is an error, and so is an
// instant outside kEarliestTime..kLatestTime (a year 0001 shifted before it
// by its offset, say).
Result<Time> ParseDbTime(std::string_view text);

// RFC 3339 in UTC to the whole second: "2026-07-08T21:42:28Z".
std::string FormatRfc3339(Time t);

// RFC 3339 in the server's local zone with up to nine fractional digits,
// trailing zeros dropped, and the zone offset ("Z" for UTC), as log records
// carry it: "2026-07-08T23:42:28.123+02:00".
std::string FormatRfc3339NanoLocal(Time t);

// Reads an RFC 3339 date-time ("2026-07-01T02:00:00+02:00",
// "2026-07-01T00:00:00.5Z"), giving the instant it names.
Result<Time> ParseRfc3339(std::string_view text);

}  // namespace tidewell
