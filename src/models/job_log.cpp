#include "models/job_log.h"

#include <algorithm>

#include "models/job_row.h"
#include "models/row.h"

namespace tidewell::models {
namespace {

constexpr std::string_view kInsertLine =
    "INSERT INTO job_logs (job_id, stream, content) VALUES (?, ?, ?)";

constexpr int64_t kDefaultLineLimit = 1000;
constexpr int64_t kMaxLineLimit = 10000;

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

Result<JobWithStats> ReadJobWithStats(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  JobWithStats j;
  detail::ReadJobColumns(r, j);
  j.DurationSeconds = r.OptInt64("duration_seconds");
  j.LogLineCount = r.Int64("log_line_count");
  if (r.error()) return Fail(*r.error());
  return j;
}

// The WHERE text of the job list, made only of fixed fragments in a fixed
// order; every value goes in as a bound parameter (BindFilter).
std::string FilterText(const JobFilter& f) {
  std::string where = "1=1";
  if (f.SyncPairID) where += " AND j.sync_pair_id = ?";
  if (!f.Status.empty()) where += " AND j.status = ?";
  if (!f.TriggerType.empty()) where += " AND j.trigger_type = ?";
  if (f.From) where += " AND j.created_at >= ?";
  if (f.To) where += " AND j.created_at <= ?";
  return where;
}

// Binds the parameters of FilterText from 1 on; gives the last index used.
//
// created_at holds the database's whole-second text ("2026-07-08 21:42:28"),
// which sorts before the parameter form of the same second ("... 21:42:28
// +0000 UTC"). The lower bound is therefore bound as the whole-second text
// of its second, so that both bounds include the jobs of their own second.
int BindFilter(db::Stmt& stmt, const JobFilter& f) {
  int i = 0;
  if (f.SyncPairID) stmt.Bind(++i, *f.SyncPairID);
  if (!f.Status.empty()) stmt.Bind(++i, f.Status);
  if (!f.TriggerType.empty()) stmt.Bind(++i, f.TriggerType);
  if (f.From) stmt.Bind(++i, FormatDbTimestamp(std::chrono::floor<std::chrono::seconds>(*f.From)));
  if (f.To) stmt.Bind(++i, *f.To);
  return i;
}

// The page is chosen first by (created_at, id) alone, then only its rows are
// read in full with their statistics, so neither the sort nor the line count
// touches the jobs outside the page.
//
// The duration is computed by SQLite from the stored texts. strftime('%s')
// understands the database's own form ("2026-07-08 21:42:28", which the
// status updates write) and ISO forms, but not the program's parameter form
// ("... +0000 UTC"); such a text gives no duration.
std::string PageSql(const std::string& where) {
  return "SELECT j.id, j.sync_pair_id, j.trigger_type, j.status, j.started_at, j.finished_at, "
         "j.log_file, j.error_message, j.error_code, j.created_at, "
         "CASE WHEN j.finished_at IS NOT NULL AND j.started_at IS NOT NULL THEN "
         "CAST(strftime('%s', j.finished_at) AS INTEGER) - "
         "CAST(strftime('%s', j.started_at) AS INTEGER) END AS duration_seconds, "
         "(SELECT COUNT(*) FROM job_logs l WHERE l.job_id = j.id) AS log_line_count "
         "FROM (SELECT j.id FROM jobs j WHERE " +
         where +
         " ORDER BY j.created_at DESC, j.id DESC LIMIT ? OFFSET ?) AS page "
         "JOIN jobs j ON j.id = page.id "
         "ORDER BY j.created_at DESC, j.id DESC";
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
    stmt->Reset();
    stmt->BindAll(jobId, stream, line);
    if (auto r = stmt->Exec(); !r) return Fail(r.error());
  }
  stmt->Reset();
  return tx->Commit();
}

Result<std::vector<JobLog>> JobLogRepository::GetByJobID(int64_t jobId, int64_t limit,
                                                         int64_t offset) const {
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
  if (!*row) return Fail(Error(db::kNoRows));
  return q->stmt.Int(0);
}

Result<int64_t> JobLogRepository::DeleteBefore(Time cutoff) const {
  return detail::ExecCount(*db_, "DELETE FROM job_logs WHERE timestamp < ?", cutoff);
}

Result<JobPage> JobLogRepository::GetAllFiltered(int64_t limit, int64_t offset,
                                                 const JobFilter& filter) const {
  const std::string where = FilterText(filter);
  JobPage page;
  {
    auto q = detail::Prepare(*db_, "SELECT COUNT(*) FROM jobs j WHERE " + where);
    if (!q) return Fail(q.error());
    BindFilter(q->stmt, filter);
    auto row = q->stmt.Step();
    if (!row) return Fail(row.error());
    if (!*row) return Fail(Error(db::kNoRows));
    page.Total = q->stmt.Int(0);
  }
  auto q = detail::Prepare(*db_, PageSql(where));
  if (!q) return Fail(q.error());
  int last = BindFilter(q->stmt, filter);
  q->stmt.Bind(last + 1, limit).Bind(last + 2, offset);
  auto jobs = detail::ReadAll<JobWithStats>(q->stmt, ReadJobWithStats);
  if (!jobs) return Fail(jobs.error());
  page.Jobs = std::move(*jobs);
  return page;
}

}  // namespace tidewell::models
