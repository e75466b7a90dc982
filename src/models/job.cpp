/*
 * Stores and reads job rows with SQL whose values are bound as parameters. Lookups for a pair go
 * through Latest, which builds one query around a fixed condition and lets ReadOptional turn a
 * missing row into an empty result, while GetByID passes it on as an error. Start and finish times
 * written here come from CURRENT_TIMESTAMP, not from the program.
 */
#include "models/job.h"

#include <algorithm>

#include "models/job_row.h"
#include "models/row.h"

namespace tidewell::models {

// The calls follow the column order of kJobColumns, so a column added there needs its read at the
// same place here. Failures stay in the reader; the caller must look at r.error() before it uses
// the job.
void detail::ReadJobColumns(RowReader& r, Job& j) {
  j.ID = r.Int64("id");
  j.SyncPairID = r.Int64("sync_pair_id");
  j.TriggerType = r.Text("trigger_type");
  j.Status = r.Text("status");
  j.StartedAt = r.OptTime("started_at");
  j.FinishedAt = r.OptTime("finished_at");
  j.LogFile = r.OptText("log_file");
  j.ErrorMessage = r.OptText("error_message");
  j.ErrorCode = r.OptText("error_code");
  j.CreatedAt = r.TimeValue("created_at");
}

namespace {

const std::string kSelectOne =
    "SELECT " + std::string(detail::kJobColumns) + " FROM jobs WHERE id = ?";

Result<Job> ReadJob(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  Job j;
  detail::ReadJobColumns(r, j);
  if (r.error()) return Fail(*r.error());
  return j;
}

// The row of `q` as a job, or none when the query gives no row.
Result<std::optional<Job>> ReadOptional(detail::Query& q) {
  auto job = detail::ReadOne<Job>(q.stmt, ReadJob);
  // Only the missing row becomes an empty result; other failures still reach the caller as errors.
  if (!job && job.error().is(db::kNoRows)) return std::nullopt;
  if (!job) return Fail(job.error());
  return std::optional<Job>(std::move(*job));
}

// The newest job of a pair among those `condition` admits; `value` fills
// the condition's placeholder, if it has one.
Result<std::optional<Job>> Latest(db::DB& db, std::string_view condition, int64_t syncPairId,
                                  std::optional<std::string_view> value) {
  // The condition becomes part of the SQL text, so callers pass fixed fragments and send the value
  // through the placeholder. Newest means the highest id, whatever the times say.
  auto q = detail::Prepare(db, "SELECT " + std::string(detail::kJobColumns) +
                                   " FROM jobs WHERE sync_pair_id = ?" + std::string(condition) +
                                   " ORDER BY id DESC LIMIT 1");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, syncPairId);
  if (value) q->stmt.Bind(2, *value);
  return ReadOptional(*q);
}

// The statement UpdateStatus runs for a status: a start keeps the first start
// time, a final status records the finish time anew.
std::string_view StatusStatement(std::string_view status) {
  // COALESCE keeps the first start: waking_up at 10:00:00 and running at 10:01:30 leave started_at
  // at 10:00:00, so the time spent waking counts in the job's duration.
  if (status == "running" || status == "waking_up") {
    return "UPDATE jobs SET status = ?, started_at = COALESCE(started_at, CURRENT_TIMESTAMP) "
           "WHERE id = ?";
  }
  if (status == "success" || status == "failed" || status == "cancelled") {
    return "UPDATE jobs SET status = ?, finished_at = CURRENT_TIMESTAMP WHERE id = ?";
  }
  // "queued" and any unlisted text change the status alone and leave both times as they are.
  return "UPDATE jobs SET status = ? WHERE id = ?";
}

}  // namespace

Result<int64_t> JobRepository::Create(int64_t syncPairId, std::string_view triggerType,
                                      std::string_view status) const {
  return detail::ExecInsert(
      *db_, "INSERT INTO jobs (sync_pair_id, trigger_type, status) VALUES (?, ?, ?)", syncPairId,
      triggerType, status);
}

Result<Job> JobRepository::GetByID(int64_t id) const {
  auto q = detail::Prepare(*db_, kSelectOne);
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, id);
  return detail::ReadOne<Job>(q->stmt, ReadJob);
}

Result<void> JobRepository::UpdateStatus(int64_t id, std::string_view status) const {
  // Each statement StatusStatement can give takes the status first and the id second, so one call
  // fits all three.
  return db::Exec(*db_, StatusStatement(status), status, id);
}

Result<void> JobRepository::SetLogFile(int64_t id, std::string_view path) const {
  return db::Exec(*db_, "UPDATE jobs SET log_file = ? WHERE id = ?", path, id);
}

Result<void> JobRepository::SetError(int64_t id, std::optional<std::string_view> code,
                                     std::string_view message) const {
  return db::Exec(*db_, "UPDATE jobs SET error_code = ?, error_message = ? WHERE id = ?", code,
                  message, id);
}

// One statement picks and ends the jobs, so the ids returned are exactly the rows it changed. A
// job ended while still queued may have no start time, and then has no duration.
Result<std::vector<int64_t>> JobRepository::EndUnfinished(std::string_view status,
                                                          std::string_view code,
                                                          std::string_view message) const {
  auto q = detail::Prepare(*db_,
                           "UPDATE jobs SET status = ?, error_code = ?, error_message = ?, "
                           "finished_at = CURRENT_TIMESTAMP "
                           "WHERE status IN ('queued', 'waking_up', 'running') RETURNING id");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, status);
  q->stmt.Bind(2, code);
  q->stmt.Bind(3, message);
  auto ids = detail::ReadAll<int64_t>(
      q->stmt, [](const db::Stmt& stmt) -> Result<int64_t> { return stmt.Int(0); });
  if (!ids) return Fail(ids.error());
  // SQLite promises no order for RETURNING rows, so the rising order has to be made here.
  std::sort(ids->begin(), ids->end());
  return ids;
}

Result<std::vector<int64_t>> JobRepository::DeleteFinishedBefore(Time cutoff) const {
  auto q = detail::Prepare(
      *db_, "DELETE FROM jobs WHERE finished_at IS NOT NULL AND finished_at < ? RETURNING id");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, cutoff);
  return detail::ReadAll<int64_t>(
      q->stmt, [](const db::Stmt& stmt) -> Result<int64_t> { return stmt.Int(0); });
}

Result<std::optional<Job>> JobRepository::LatestOfPair(int64_t syncPairId) const {
  return Latest(*db_, "", syncPairId, std::nullopt);
}

Result<std::optional<Job>> JobRepository::LatestFinishedOfPair(int64_t syncPairId) const {
  // If job 8 finishes before job 7, this still gives job 8: the finish time only admits a row and
  // does not rank it.
  return Latest(*db_, " AND finished_at IS NOT NULL", syncPairId, std::nullopt);
}

Result<std::optional<Job>> JobRepository::LatestOfPairWithStatus(int64_t syncPairId,
                                                                 std::string_view status) const {
  return Latest(*db_, " AND status = ?", syncPairId, status);
}

Result<std::optional<Job>> JobRepository::LatestOfPairWithErrorCode(int64_t syncPairId,
                                                                    std::string_view code) const {
  return Latest(*db_, " AND error_code = ?", syncPairId, code);
}

}  // namespace tidewell::models
