/*
 * Converts between UTC seconds and the fixed-width folder names. ParsePartialName strips its
 * suffix and leaves the rest to ParseSnapshotName, which checks length and separators, then digits
 * and clock ranges, then the calendar. An accepted name formats back to the same text, so names
 * and times are interchangeable.
 */
#include "syncengine/snapshot_name.h"

#include <cstdio>

namespace tidewell::syncengine {
namespace {

constexpr size_t kNameLength = 18;  // "2027-01-04T031500Z"

// The digits of name[at, at + count) as a number, or -1.
int Digits(std::string_view name, size_t at, size_t count) {
  // Indexes `name` unchecked, so the caller must have tested the length.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

}  // namespace

std::string FormatSnapshotName(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(t - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::chrono::sys_seconds> ParseSnapshotName(std::string_view name) {
  using namespace std::chrono;
  // The length comes first: it makes the fixed indexes here and in Digits valid.
  if (name.size() != kNameLength || name[4] != '-' || name[7] != '-' || name[10] != 'T' ||
      name[17] != 'Z') {
    return std::nullopt;
  }
  const int y = Digits(name, 0, 4), mo = Digits(name, 5, 2), d = Digits(name, 8, 2);
  const int h = Digits(name, 11, 2), mi = Digits(name, 13, 2), s = Digits(name, 15, 2);
  // Month and day are tested just for -1; "2027-02-30" passes here and fails date.ok() below. The
  // order matters because they are cast to unsigned.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

std::optional<std::chrono::sys_seconds> ParsePartialName(std::string_view name) {
  if (!name.ends_with(kPartialSuffix)) return std::nullopt;
  name.remove_suffix(kPartialSuffix.size());
  return ParseSnapshotName(name);
}

}  // namespace tidewell::syncengine
