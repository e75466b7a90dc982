// Stored output lines of jobs, and the filtered job list with statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/time.h"
#include "db/db.h"
#include "models/job.h"

namespace tidewell::models {

// One row of `job_logs`.
struct JobLog {
  int64_t ID = 0;
  int64_t JobID = 0;
  // "stdout" or "stderr".
  std::string Stream;
  std::string Content;
  // Set by the database on insert.
  Time Timestamp{};
};

// {"id","job_id","stream","content","timestamp"} with the timestamp in
// RFC 3339 UTC to the second.
Json ToJson(const JobLog& line);

// The filters of GetAllFiltered; an absent value or an empty text filters
// nothing. From and To are inclusive bounds on created_at, compared to the
// second (a job created at 21:42:28 matches From 21:42:28.5); Time is UTC, so
// callers convert local bounds before filling them in.
// Every member has an initializer so designated initializers may name only
// the filters they set: {.Status = "failed"}.
struct JobFilter {
  std::optional<int64_t> SyncPairID{};
  std::string Status{};
  std::string TriggerType{};
  std::optional<Time> From{};
  std::optional<Time> To{};
};

// One page of the job list and the number of jobs matching the filter.
struct JobPage {
  std::vector<JobWithStats> Jobs;
  int64_t Total = 0;
};

// Reads and writes `job_logs`; a light value over the database handle.
class JobLogRepository {
 public:
  explicit JobLogRepository(db::DB& db) : db_(&db) {}

  // Stores one row per line, in order, in one transaction: all lines or none.
  // The lines of one batch get consecutive ids even while others write. An
  // empty list touches nothing.
  Result<void> InsertBatch(int64_t jobId, std::string_view stream,
                           const std::vector<std::string>& lines) const;
  // The job's lines by ascending id. A limit of 0 or less means 1000, more
  // than 10000 means 10000; a negative offset counts as 0.
  Result<std::vector<JobLog>> GetByJobID(int64_t jobId, int64_t limit, int64_t offset) const;
  Result<int64_t> CountByJobID(int64_t jobId) const;
  // Deletes the lines stored before `cutoff`; gives how many.
  Result<int64_t> DeleteBefore(Time cutoff) const;
  // One page of jobs matching `filter`, newest first (ties by id, newest
  // first), with duration and line count, and the total number of matches.
  Result<JobPage> GetAllFiltered(int64_t limit, int64_t offset, const JobFilter& filter) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
