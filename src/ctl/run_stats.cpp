/*
 * Reduces a pair's finished runs to counts, byte figures and durations, and converts between such
 * figures and short text. Summarise makes one pass over the runs and then sorts the durations it
 * gathered; the formatting and parsing functions depend neither on it nor on each other. Nothing
 * is kept between calls.
 */
#include "ctl/run_stats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tidewell::ctl {

RunStats Summarise(const std::vector<models::FinishedRun>& runs) {
  RunStats s;
  std::vector<int64_t> durations;
  for (const models::FinishedRun& r : runs) {
    ++s.runs;
    if (r.Status == "success") {
      ++s.successes;
      if (r.DurationSeconds) durations.push_back(*r.DurationSeconds);
    } else if (r.Status == "failed") {
      ++s.failures;
    }
    // The total starts at 0 with the first run that states its bytes, so an unset total stays
    // distinct from a total of 0.
    if (r.BytesSent) s.bytesSentTotal = s.bytesSentTotal.value_or(0) + *r.BytesSent;
  }
  if (!runs.empty()) s.lastBytesSent = runs.back().BytesSent;
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    // Of 4 sorted durations, index (4 - 1) / 2 = 1 is taken, the lower middle one; of 5, index 2.
    s.medianSeconds = durations[(durations.size() - 1) / 2];
    s.longestSeconds = durations.back();
  }
  return s;
}

std::string ShowDuration(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
  }
  // From one hour up the seconds are dropped: 7530 gives "2h 5m".
  return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
}

std::string ShowBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The second condition keeps the index inside kUnits. 1536 bytes never enter the loop and give
  // "1.5 KiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::optional<std::chrono::hours> ParseSince(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  const std::string_view digits = text.substr(0, text.size() - 1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Up to about ten years, so that the moment stays far inside the range
  // of the times the database holds.
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 1) return std::nullopt;
  int64_t hours = 0;
  if (unit == 'h') {
    hours = n;
  } else if (unit == 'd') {
    hours = n * 24;
  } else if (unit == 'w') {
    hours = n * 24 * 7;
  } else {
    return std::nullopt;
  }
  if (n > int64_t{24} * 366 * 10 || hours > int64_t{24} * 366 * 10) return std::nullopt;
  return std::chrono::hours(hours);
}

}  // namespace tidewell::ctl
