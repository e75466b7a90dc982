// Transfer figures of finished jobs (`job_stats`), and the summaries of runs
// that the stale check, the metrics file and `tidewellctl stats` read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// One row of `job_stats`. A figure is unset when the run's output did not
// give it.
struct JobStats {
  int64_t JobID = 0;
  std::optional<int64_t> BytesSent;
  std::optional<int64_t> BytesReceived;
  std::optional<int64_t> TotalSize;
  std::optional<int64_t> FilesTotal;
  std::optional<int64_t> FilesTransferred;
  std::optional<int64_t> FilesDeleted;

  bool operator==(const JobStats&) const = default;
};

// A finished job of a pair with what the statistics need of it.
struct FinishedRun {
  int64_t JobID = 0;
  int64_t SyncPairID = 0;
  std::string Status;
  std::optional<Time> StartedAt;
  Time FinishedAt{};
  // Whole seconds from StartedAt to FinishedAt; unset without a start.
  std::optional<int64_t> DurationSeconds;
  std::optional<int64_t> BytesSent;
};

// What is known of one sync pair's runs.
struct PairRunSummary {
  int64_t SyncPairID = 0;
  std::string Name;
  bool Enabled = false;
  // The newest finished job (highest id), unset when none has finished.
  std::optional<FinishedRun> LastRun;
  // finished_at of the newest successful job.
  std::optional<Time> LastSuccessAt;
  // started_at of the oldest job that started: when the pair began to run.
  std::optional<Time> FirstStartedAt;
};

// Reads and writes `job_stats`; a light value over the handle.
class JobStatsRepository {
 public:
  explicit JobStatsRepository(db::DB& db) : db_(&db) {}

  // Stores the job's figures, replacing figures stored before.
  Result<void> Put(const JobStats& stats) const;
  // The job's figures; none when it has no row.
  Result<std::optional<JobStats>> Get(int64_t jobId) const;

  // The finished jobs of the pair (of every pair when unset) that finished
  // at or after `since` (any time when unset), oldest first.
  Result<std::vector<FinishedRun>> FinishedSince(std::optional<int64_t> syncPairId,
                                                 std::optional<Time> since) const;
  // One summary per sync pair, by pair id. A few index seeks per pair.
  Result<std::vector<PairRunSummary>> PairSummaries() const;
  // The number of stored jobs with each of `statuses`, in that order.
  Result<std::vector<int64_t>> CountByStatus(const std::vector<std::string>& statuses) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
