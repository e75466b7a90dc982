// The figures `tidewellctl stats` shows of one sync pair's finished runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/time.h"
#include "models/job_stats.h"

namespace tidewell::ctl {

struct RunStats {
  int64_t runs = 0;  // finished jobs, whatever their status
  int64_t successes = 0;
  int64_t failures = 0;  // "failed" only; cancelled runs count as runs
  // Over the successful runs that have a duration: the median (the lower of
  // the two middle values for an even count) and the longest.
  std::optional<int64_t> medianSeconds, longestSeconds;
  // The bytes sent of the runs that state them; unset when none does.
  std::optional<int64_t> bytesSentTotal;
  // Of the newest run; unset when it does not state them.
  std::optional<int64_t> lastBytesSent;

  bool operator==(const RunStats&) const = default;
};

// `runs` are one pair's, oldest first.
RunStats Summarise(const std::vector<models::FinishedRun>& runs);

// "45s", "3m 20s", "2h 5m".
std::string ShowDuration(int64_t seconds);
// "512 B", "1.5 KiB", "20.0 GiB".
std::string ShowBytes(int64_t bytes);

// "30d", "12h" or "2w" as a length of time; none for anything else.
std::optional<std::chrono::hours> ParseSince(std::string_view text);

}  // namespace tidewell::ctl
