// The Prometheus text format of the server's metrics, for the node
// exporter's textfile collector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time.h"

namespace tidewell::metrics {

// What the file says of one sync pair.
struct PairMetrics {
  // The "pair" label: the pair's name, unique within the file.
  std::string Name;
  std::optional<Time> LastSuccess;
  // Of the newest finished job.
  std::optional<std::string> LastStatus;
  std::optional<int64_t> LastDurationSeconds;
  std::optional<int64_t> LastBytesSent;
  bool Stale = false;
};

struct Snapshot {
  std::vector<PairMetrics> Pairs;
  // Jobs ended with each final status, in the order the file lists them.
  std::vector<std::pair<std::string, int64_t>> JobsByStatus;
};

// The final statuses, each a value of the "status" label.
inline constexpr std::string_view kStatuses[] = {"success", "failed", "cancelled"};

// A label value as the format wants it: backslash, double quote and line
// feed escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string EscapeLabelValue(std::string_view value);

// The whole file: per metric its HELP and TYPE lines, then its samples.
//   tidewell_sync_pair_last_success_timestamp_seconds{pair}  (pairs that succeeded)
//   tidewell_sync_pair_last_run_status{pair,status}  1 for the newest job's status,
//       0 for the others (pairs with a finished job)
//   tidewell_sync_pair_last_duration_seconds{pair}, tidewell_sync_pair_last_bytes_sent{pair}
//       (when known)
//   tidewell_jobs_total{status}
//   tidewell_sync_pair_stale{pair}  1 or 0, every pair
std::string RenderTextfile(const Snapshot& snapshot);

}  // namespace tidewell::metrics
