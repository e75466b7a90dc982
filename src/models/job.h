// Jobs: one row per run of a sync pair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// One row of `jobs`. Status, TriggerType and ErrorCode are stored as given.
struct Job {
  int64_t ID = 0;
  int64_t SyncPairID = 0;
  std::string TriggerType;
  std::string Status;
  std::optional<Time> StartedAt;
  std::optional<Time> FinishedAt;
  std::optional<std::string> LogFile;
  std::optional<std::string> ErrorMessage;
  std::optional<std::string> ErrorCode;
  Time CreatedAt{};
};

// A job with the statistics of the job list.
struct JobWithStats : Job {
  // Whole seconds from StartedAt to FinishedAt, computed by the database
  // from the stored texts; absent unless both are set (and absent for a text
  // SQLite's date functions do not read, such as the "... +0000 UTC"
  // parameter form; the status updates always store the database's form).
  std::optional<int64_t> DurationSeconds;
  // Number of stored log lines of the job.
  int64_t LogLineCount = 0;
};

// Reads and writes `jobs`; a light value over the database handle.
class JobRepository {
 public:
  explicit JobRepository(db::DB& db) : db_(&db) {}

  // Gives the new job's id.
  Result<int64_t> Create(int64_t syncPairId, std::string_view triggerType,
                         std::string_view status) const;
  // The job, or an error for which `is(db::kNoRows)` holds.
  Result<Job> GetByID(int64_t id) const;
  // Sets the status. "waking_up" and "running" also set started_at to the
  // database's time unless it is already set; "success", "failed" and
  // "cancelled" set finished_at to the database's time every time.
  Result<void> UpdateStatus(int64_t id, std::string_view status) const;
  Result<void> SetLogFile(int64_t id, std::string_view path) const;
  // A code of nullopt is stored as NULL.
  Result<void> SetError(int64_t id, std::optional<std::string_view> code,
                        std::string_view message) const;
  // Ends every job still "queued", "waking_up" or "running" with `status`,
  // `code` and `message`, finished_at set to the database's time. Gives the
  // ids of the jobs ended, in rising order.
  Result<std::vector<int64_t>> EndUnfinished(std::string_view status, std::string_view code,
                                             std::string_view message) const;
  // Deletes the jobs with a finished_at before `cutoff` (with their log lines);
  // unfinished jobs are never deleted. Gives the ids of the jobs deleted.
  Result<std::vector<int64_t>> DeleteFinishedBefore(Time cutoff) const;

  // The newest job of the pair (highest id), whatever its status; none when
  // the pair has no job.
  Result<std::optional<Job>> LatestOfPair(int64_t syncPairId) const;
  // The newest job of the pair that has finished (finished_at set), and the
  // newest that finished with `status`; none when there is no such job.
  Result<std::optional<Job>> LatestFinishedOfPair(int64_t syncPairId) const;
  Result<std::optional<Job>> LatestOfPairWithStatus(int64_t syncPairId,
                                                    std::string_view status) const;
  // The newest job of the pair stored with the error code `code`; none when
  // there is no such job.
  Result<std::optional<Job>> LatestOfPairWithErrorCode(int64_t syncPairId,
                                                       std::string_view code) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
