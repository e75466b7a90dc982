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

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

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
// Forms without an offset are UTC. Anything else is an error.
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
