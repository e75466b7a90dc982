/*
 * Stores the output lines of jobs, reads them back in pages, counts them and deletes them by age.
 * Reads borrow a cached statement with its connection through detail::Prepare, and GetByJobID
 * passes each row through ReadLine. InsertBatch acquires the connection itself, because its
 * transaction and its statement have to run on the same one.
 */
#include "models/job_log.h"

#include <algorithm>

#include "models/row.h"

namespace tidewell::models {
namespace {

constexpr std::string_view kInsertLine =
    "INSERT INTO job_logs (job_id, stream, content) VALUES (?, ?, ?)";

constexpr int64_t kDefaultLineLimit = 1000;
constexpr int64_t kMaxLineLimit = 10000;

// Columns are taken by position, so these reads must keep the order of the select in GetByJobID;
// the names only serve error messages.
Result<JobLog> ReadLine(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  JobLog l;
  l.ID = r.Int64("id");
  l.JobID = r.Int64("job_id");
  l.Stream = r.Text("stream");
  l.Content = r.Text("content");
  l.Timestamp = r.TimeValue("timestamp");
  if (r.error()) return Fail(*r.error());
  return l;
}

}  // namespace

Json ToJson(const JobLog& line) {
  return Json{{"id", line.ID},
              {"job_id", line.JobID},
              {"stream", line.Stream},
              {"content", line.Content},
              {"timestamp", FormatRfc3339(line.Timestamp)}};
}

Result<void> JobLogRepository::InsertBatch(int64_t jobId, std::string_view stream,
                                           const std::vector<std::string>& lines) const {
  if (lines.empty()) return {};
  auto conn = db_->Acquire();
  if (!conn) return Fail(conn.error());
  // BEGIN IMMEDIATE takes the write lock up front, so no other writer's rows
  // can land between the lines of this batch.
  auto tx = db::Tx::Begin(*conn);
  if (!tx) return Fail(tx.error());
  // Declared after the transaction: released before a rollback runs.
  auto stmt = conn->Prepare(kInsertLine);
  if (!stmt) return Fail(stmt.error());
  for (const auto& line : lines) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    stmt->Reset();
    stmt->BindAll(jobId, stream, line);
    if (auto r = stmt->Exec(); !r) return Fail(r.error());
  }
  stmt->Reset();
  return tx->Commit();
}

Result<std::vector<JobLog>> JobLogRepository::GetByJobID(int64_t jobId, int64_t limit,
                                                         int64_t offset) const {
  // SQLite takes a negative LIMIT as no limit, so without this step -1 would return every line of
  // the job.
  if (limit <= 0) limit = kDefaultLineLimit;
  limit = std::min(limit, kMaxLineLimit);
  auto q = detail::Prepare(*db_,
                           "SELECT id, job_id, stream, content, timestamp FROM job_logs "
                           "WHERE job_id = ? ORDER BY id ASC LIMIT ? OFFSET ?");
  if (!q) return Fail(q.error());
  q->stmt.BindAll(jobId, limit, offset);
  return detail::ReadAll<JobLog>(q->stmt, ReadLine);
}

Result<int64_t> JobLogRepository::CountByJobID(int64_t jobId) const {
  auto q = detail::Prepare(*db_, "SELECT COUNT(*) FROM job_logs WHERE job_id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, jobId);
  auto row = q->stmt.Step();
  if (!row) return Fail(row.error());
  // COUNT(*) yields a row even when nothing matches, so a job without lines gives 0 and not
  // kNoRows.
  if (!*row) return Fail(Error(db::kNoRows));
  return q->stmt.Int(0);
}

Result<int64_t> JobLogRepository::DeleteBefore(Time cutoff) const {
  return detail::ExecCount(*db_, "DELETE FROM job_logs WHERE timestamp < ?", cutoff);
}

}  // namespace tidewell::models
