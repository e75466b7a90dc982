// JobLogRepository::GetAllFiltered: the filtered, paged job list with
// durations and line counts.
#include <algorithm>
#include <limits>

#include "models/job_log.h"
#include "models/job_row.h"
#include "models/row.h"

namespace tidewell::models {
namespace {

// Pages that end within this many jobs from the top are picked by walking
// the (status, created_at) index once per status (see MergedPageIds).
constexpr int64_t kMergeWindow = 1000;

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

// The ids of the page, sorted by (created_at, id) alone. Parameters: the
// filter's, then limit and offset.
std::string SortedPageIds(const std::string& where) {
  return "SELECT j.id FROM jobs j WHERE " + where +
         " ORDER BY j.created_at DESC, j.id DESC LIMIT ? OFFSET ?";
}

// The same ids without sorting the whole table. There is no index on
// created_at alone, but (status, created_at) is one: within each status the
// newest `window` matching jobs are read straight off the index, and the page
// is cut from their union. The statuses are found by hopping through the
// index (MIN, then the next larger one), a few seeks rather than a scan.
// Parameters: the filter's, then the window (limit + offset), limit, offset.
std::string MergedPageIds(const std::string& where) {
  return "WITH RECURSIVE statuses(status) AS ("
         "SELECT MIN(status) FROM jobs UNION ALL "
         "SELECT (SELECT MIN(j.status) FROM jobs j WHERE j.status > statuses.status) "
         "FROM statuses WHERE statuses.status IS NOT NULL) "
         "SELECT k.id FROM statuses s JOIN jobs k ON k.id IN ("
         "SELECT j.id FROM jobs j WHERE j.status = s.status AND " +
         where +
         " ORDER BY j.created_at DESC, j.id DESC LIMIT ?) "
         "ORDER BY k.created_at DESC, k.id DESC LIMIT ? OFFSET ?";
}

// The page's rows in full, read only for the ids `pageIds` selects.
//
// The duration is computed by SQLite from the stored texts. strftime('%s')
// understands the database's own form ("2026-07-08 21:42:28", which the
// status updates write) and ISO forms, but not the program's parameter form
// ("... +0000 UTC"); such a text gives no duration.
std::string PageSql(const std::string& pageIds) {
  return "SELECT j.id, j.sync_pair_id, j.trigger_type, j.status, j.started_at, j.finished_at, "
         "j.log_file, j.error_message, j.error_code, j.created_at, "
         "CASE WHEN j.finished_at IS NOT NULL AND j.started_at IS NOT NULL THEN "
         "CAST(strftime('%s', j.finished_at) AS INTEGER) - "
         "CAST(strftime('%s', j.started_at) AS INTEGER) END AS duration_seconds, "
         "(SELECT COUNT(*) FROM job_logs l WHERE l.job_id = j.id) AS log_line_count "
         "FROM (" +
         pageIds +
         ") AS page JOIN jobs j ON j.id = page.id "
         "ORDER BY j.created_at DESC, j.id DESC";
}

// Whether the merge over statuses serves this page well: not when a status is
// given (that index already yields the order), not when a sync pair is given
// (its own index finds the few rows faster than walking every status), and
// only for pages near the top.
bool UseMerge(const JobFilter& f, int64_t limit, int64_t offset) {
  return !f.SyncPairID && f.Status.empty() && limit >= 0 && offset <= kMergeWindow &&
         limit <= kMergeWindow - std::max<int64_t>(offset, 0);
}

}  // namespace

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
  const bool merge = UseMerge(filter, limit, offset);
  auto q = detail::Prepare(*db_, PageSql(merge ? MergedPageIds(where) : SortedPageIds(where)));
  if (!q) return Fail(q.error());
  int next = BindFilter(q->stmt, filter) + 1;
  if (merge) q->stmt.Bind(next++, limit + std::max<int64_t>(offset, 0));
  q->stmt.Bind(next, limit).Bind(next + 1, offset);
  auto jobs = detail::ReadAll<JobWithStats>(q->stmt, ReadJobWithStats);
  if (!jobs) return Fail(jobs.error());
  page.Jobs = std::move(*jobs);
  return page;
}

}  // namespace tidewell::models
