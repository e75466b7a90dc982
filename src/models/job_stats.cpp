/*
 * Keeps the transfer figures of jobs and joins them to jobs and sync pairs to describe finished
 * runs. FinishedSince and PairSummaries both read runs through ReadRunColumns, so their queries
 * must list the six run columns in the same order. The figures come in by LEFT JOIN, so a finished
 * job without stored figures still appears, with its bytes unset.
 */
#include "models/job_stats.h"

#include <chrono>
#include <string_view>

#include "models/row.h"

namespace tidewell::models {
namespace {

Result<JobStats> ReadStats(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  JobStats s;
  s.JobID = r.Int64("job_id");
  s.BytesSent = r.OptInt64("bytes_sent");
  s.BytesReceived = r.OptInt64("bytes_received");
  s.TotalSize = r.OptInt64("total_size");
  s.FilesTotal = r.OptInt64("files_total");
  s.FilesTransferred = r.OptInt64("files_transferred");
  s.FilesDeleted = r.OptInt64("files_deleted");
  if (r.error()) return Fail(*r.error());
  return s;
}

// Whole seconds between two stored times, computed here so that every form
// the times are read in counts (the database's and the parameter form).
std::optional<int64_t> Seconds(const std::optional<Time>& from, Time to) {
  // Without a start there is no duration. Otherwise fractions are cut off: 10:00:00 to 10:01:30
  // gives 90, and 90.9 seconds would give 90 as well.
  if (!from) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(to - *from).count();
}

// Columns: job id, pair id, status, started_at, finished_at, bytes_sent.
void ReadRunColumns(detail::RowReader& r, FinishedRun& run) {
  run.JobID = r.Int64("id");
  run.SyncPairID = r.Int64("sync_pair_id");
  run.Status = r.Text("status");
  run.StartedAt = r.OptTime("started_at");
  run.FinishedAt = r.TimeValue("finished_at");
  run.BytesSent = r.OptInt64("bytes_sent");
  // Computed even after a failed read, when the times may be defaults; callers check r.error() and
  // drop the run then.
  run.DurationSeconds = Seconds(run.StartedAt, run.FinishedAt);
}

Result<FinishedRun> ReadRun(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  FinishedRun run;
  ReadRunColumns(r, run);
  if (r.error()) return Fail(*r.error());
  return run;
}

// The newest finished job of each pair, the newest success and the first
// start are each found by walking the (sync_pair_id) index from one end.
constexpr std::string_view kSummarySql =
    "SELECT p.id, p.name, p.enabled, "
    "(SELECT f.finished_at FROM jobs f WHERE f.sync_pair_id = p.id AND f.status = 'success' "
    "AND f.finished_at IS NOT NULL ORDER BY f.id DESC LIMIT 1), "
    "(SELECT b.started_at FROM jobs b WHERE b.sync_pair_id = p.id AND b.started_at IS NOT NULL "
    "ORDER BY b.id LIMIT 1), "
    "j.id, j.sync_pair_id, j.status, j.started_at, j.finished_at, s.bytes_sent "
    "FROM sync_pairs p "
    "LEFT JOIN jobs j ON j.id = (SELECT l.id FROM jobs l WHERE l.sync_pair_id = p.id AND "
    "l.finished_at IS NOT NULL ORDER BY l.id DESC LIMIT 1) "
    "LEFT JOIN job_stats s ON s.job_id = j.id "
    "ORDER BY p.id";

Result<PairRunSummary> ReadSummary(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  PairRunSummary s;
  s.SyncPairID = r.Int64("id");
  s.Name = r.Text("name");
  s.Enabled = r.Bool("enabled");
  s.LastSuccessAt = r.OptTime("last_success");
  s.FirstStartedAt = r.OptTime("first_started");
  // Checked before the early return below, which would otherwise hand out a summary whose pair
  // columns failed to read.
  if (r.error()) return Fail(*r.error());
  // Column 5, counted from 0, is j.id, after three pair columns and two subqueries. It is NULL
  // when the pair has no finished job, as the LEFT JOIN then matches nothing, and the summary goes
  // out with LastRun unset.
  if (stmt.IsNull(5)) return s;
  FinishedRun run;
  ReadRunColumns(r, run);
  if (r.error()) return Fail(*r.error());
  s.LastRun = std::move(run);
  return s;
}

}  // namespace

Result<void> JobStatsRepository::Put(const JobStats& s) const {
  // The whole row is replaced, not merged: if bytes_sent was 500 and a second Put leaves it unset,
  // the stored value becomes NULL.
  auto stored = detail::ExecCount(
      *db_,
      "INSERT OR REPLACE INTO job_stats (job_id, bytes_sent, bytes_received, total_size, "
      "files_total, files_transferred, files_deleted) VALUES (?, ?, ?, ?, ?, ?, ?)",
      s.JobID, s.BytesSent, s.BytesReceived, s.TotalSize, s.FilesTotal, s.FilesTransferred,
      s.FilesDeleted);
  if (!stored) return Fail(stored.error());
  return {};
}

Result<std::optional<JobStats>> JobStatsRepository::Get(int64_t jobId) const {
  auto q = detail::Prepare(*db_,
                           "SELECT job_id, bytes_sent, bytes_received, total_size, files_total, "
                           "files_transferred, files_deleted FROM job_stats WHERE job_id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, jobId);
  auto row = detail::ReadOne<JobStats>(q->stmt, ReadStats);
  // No row is an ordinary answer here, and differs from a row whose figures are all unset.
  if (!row && row.error().is(db::kNoRows)) return std::nullopt;
  if (!row) return Fail(row.error());
  return std::optional<JobStats>(*row);
}

Result<std::vector<FinishedRun>> JobStatsRepository::FinishedSince(
    std::optional<int64_t> syncPairId, std::optional<Time> since) const {
  std::string sql =
      "SELECT j.id, j.sync_pair_id, j.status, j.started_at, j.finished_at, s.bytes_sent "
      "FROM jobs j LEFT JOIN job_stats s ON s.job_id = j.id WHERE j.finished_at IS NOT NULL";
  if (syncPairId) sql += " AND j.sync_pair_id = ?";
  // A since of 21:42:28.7 is bound as the text of 21:42:28, so a job that finished in that second
  // is included.
  if (since) sql += " AND j.finished_at >= ?";
  sql += " ORDER BY j.id";
  auto q = detail::Prepare(*db_, sql);
  if (!q) return Fail(q.error());
  // Numbers the placeholders in the order the conditions were appended: since takes index 1 when
  // given alone and index 2 after a pair id.
  int i = 0;
  if (syncPairId) q->stmt.Bind(++i, *syncPairId);
  // finished_at holds the database's whole-second text, which sorts before
  // the parameter form of the same second; compare with that text.
  if (since) q->stmt.Bind(++i, FormatDbTimestamp(std::chrono::floor<std::chrono::seconds>(*since)));
  return detail::ReadAll<FinishedRun>(q->stmt, ReadRun);
}

Result<std::vector<PairRunSummary>> JobStatsRepository::PairSummaries() const {
  auto q = detail::Prepare(*db_, kSummarySql);
  if (!q) return Fail(q.error());
  return detail::ReadAll<PairRunSummary>(q->stmt, ReadSummary);
}

Result<std::vector<int64_t>> JobStatsRepository::CountByStatus(
    const std::vector<std::string>& statuses) const {
  std::vector<int64_t> counts;
  counts.reserve(statuses.size());
  // One query per entry keeps the counts in step with the statuses: a status listed twice gives
  // its count twice, one that no job has gives 0, and an empty list gives an empty result without
  // a query. The first failure ends the call and drops the counts so far.
  for (const std::string& status : statuses) {
    auto q = detail::Prepare(*db_, "SELECT COUNT(*) FROM jobs WHERE status = ?");
    if (!q) return Fail(q.error());
    q->stmt.Bind(1, status);
    auto n = detail::ReadOne<int64_t>(
        q->stmt, [](const db::Stmt& stmt) -> Result<int64_t> { return stmt.Int(0); });
    if (!n) return Fail(n.error());
    counts.push_back(*n);
  }
  return counts;
}

}  // namespace tidewell::models
