// Times JobLogRepository::GetAllFiltered (a page of 50, without a filter and
// with a status filter) on 100,000 jobs and 2,000,000 log lines, beside the
// one-statement form of the same list whose correlated COUNT(*) runs for
// every matching job before the sort, and checks that both give the same
// rows in the same order.
//
//   models_job_list_bench [jobs = 100000] [lines per job = 20] [folder]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "models/job_log.h"
#include "models_bench_db.h"

namespace tidewell::bench {
namespace {

constexpr int64_t kPageSize = 50;

// The one-statement list: the statistics of every matching job are computed
// before the rows are sorted and cut to a page.
std::string SingleStatementSql(bool byStatus) {
  // The placeholders are numbered from left to right: with the filter the status is parameter 1
  // and the limit 2, without it the limit is 1. SingleStatement binds in that order and reads the
  // id, duration and line count from columns 0 to 2.
  return std::string(
             "SELECT j.id, "
             "CASE WHEN j.finished_at IS NOT NULL AND j.started_at IS NOT NULL THEN "
             "CAST(strftime('%s', j.finished_at) AS INTEGER) - "
             "CAST(strftime('%s', j.started_at) AS INTEGER) END AS duration_seconds, "
             "(SELECT COUNT(*) FROM job_logs l WHERE l.job_id = j.id) AS log_line_count, "
             "j.sync_pair_id, j.trigger_type, j.status, j.started_at, j.finished_at, "
             "j.log_file, j.error_message, j.error_code, j.created_at "
             "FROM jobs j WHERE 1=1") +
         (byStatus ? " AND j.status = ?" : "") + " ORDER BY j.created_at DESC LIMIT ? OFFSET 0";
}

// What the two lists are compared on. The defaulted equality covers all three fields, so a wrong
// duration or line count fails the check too; an empty duration, for a job lacking a time, differs
// from 0.
struct Row {
  int64_t id = 0;
  std::optional<int64_t> duration;
  int64_t lines = 0;
  bool operator==(const Row&) const = default;
};

// Expects a migrated database with no sync pair yet, because the job insert names pair 1 outright.
void Populate(const std::string& path, int jobs, int linesPerJob) {
  sqlite3* handle = OpenRaw(path);
  // One transaction holds all the inserts; without it SQLite would commit each row on its own.
  RawExec(handle, "BEGIN");
  RawExec(handle, "INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('p', '/a', '/b')");
  sqlite3_stmt* job =
      RawPrepare(handle,
                 "INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, finished_at, "
                 "created_at) VALUES (1, ?1, ?2, datetime(?3, 'unixepoch'), "
                 "datetime(?3 + ?4, 'unixepoch'), datetime(?3, 'unixepoch'))");
  sqlite3_stmt* line =
      RawPrepare(handle, "INSERT INTO job_logs (job_id, stream, content) VALUES (?, 'stdout', ?)");
  // Indexed by i % 5, so each run of five jobs holds one failed job: 100,000 jobs give the failed
  // filter 20,000 matches.
  static const char* const kStatuses[] = {"success", "success", "failed", "success", "cancelled"};
  const int64_t base = 1751328000;  // 2025-07-01 00:00:00 UTC, then one job a minute
  for (int i = 0; i < jobs; ++i) {
    sqlite3_bind_text(job, 1, i % 3 == 0 ? "manual" : "scheduled", -1, SQLITE_STATIC);
    sqlite3_bind_text(job, 2, kStatuses[i % 5], -1, SQLITE_STATIC);
    // A step of 60 s gives each job its own created_at, so ORDER BY has no ties and the two lists
    // can be compared position by position. Run times cycle through 0 to 46 s: job 50 starts 3,000
    // s after the base and ends 3 s later.
    sqlite3_bind_int64(job, 3, base + 60LL * i);
    sqlite3_bind_int64(job, 4, i % 47);
    RawStepDone(handle, job);
    // Read before the log lines go in, since each of their inserts replaces the connection's last
    // rowid.
    const int64_t id = sqlite3_last_insert_rowid(handle);
    for (int l = 0; l < linesPerJob; ++l) {
      std::string content = "sending incremental file list " + std::to_string(l);
      sqlite3_bind_int64(line, 1, id);
      sqlite3_bind_text(line, 2, content.data(), static_cast<int>(content.size()),
                        SQLITE_TRANSIENT);
      RawStepDone(handle, line);
    }
  }
  sqlite3_finalize(job);
  sqlite3_finalize(line);
  RawExec(handle, "COMMIT");
  // Gathers table and index statistics that the query planner can use in the timed queries.
  RawExec(handle, "ANALYZE");
  sqlite3_close(handle);
}

std::vector<Row> SingleStatement(sqlite3* handle, sqlite3_stmt* stmt, const std::string& status) {
  int next = 1;
  if (!status.empty()) {
    sqlite3_bind_text(stmt, next++, status.data(), static_cast<int>(status.size()), SQLITE_STATIC);
  }
  sqlite3_bind_int64(stmt, next, kPageSize);
  std::vector<Row> rows;
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row r;
    r.id = sqlite3_column_int64(stmt, 0);
    // sqlite3_column_int64 turns NULL into 0, so the type is checked first to keep a missing
    // duration apart from a zero one.
    if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) r.duration = sqlite3_column_int64(stmt, 1);
    r.lines = sqlite3_column_int64(stmt, 2);
    rows.push_back(r);
  }
  // The loop also ends on an error, and the rows read up to then would pass for a short list.
  if (rc != SQLITE_DONE) Die(sqlite3_errmsg(handle));
  sqlite3_reset(stmt);
  return rows;
}

std::vector<Row> Repository(const models::JobLogRepository& repo, const std::string& status) {
  auto page = repo.GetAllFiltered(kPageSize, 0, {.Status = status});
  if (!page) Die("GetAllFiltered: " + page.error().message());
  std::vector<Row> rows;
  for (const auto& j : page->Jobs) rows.push_back({j.ID, j.DurationSeconds, j.LogLineCount});
  return rows;
}

// The median wall time of `runs` calls of `f`, in milliseconds.
template <typename F>
double MedianMs(int runs, F f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    times.push_back(Seconds(Clock::now() - t0) * 1000);
  }
  std::sort(times.begin(), times.end());
  // For an odd count this is the middle value: 5 runs give index 2, 25 give index 12. An even
  // count takes the upper middle one; runs must be at least 1.
  return times[times.size() / 2];
}

int Run(int jobs, int linesPerJob, const std::string& parent) {
  ScratchDir dir(parent);
  const std::string path = dir.path() + "/app.db";
  auto database = OpenMigratedOrDie(path);
  Populate(path, jobs, linesPerJob);
  models::JobLogRepository repo(*database);
  sqlite3* handle = OpenRaw(path);

  std::printf("GetAllFiltered, page of %lld, %d jobs, %lld log lines (median times)\n",
              static_cast<long long>(kPageSize), jobs, static_cast<long long>(jobs) * linesPerJob);
  bool same = true;
  for (const std::string status : {"", "failed"}) {
    sqlite3_stmt* single = RawPrepare(handle, SingleStatementSql(!status.empty()).c_str());
    sqlite3_stmt* count = RawPrepare(
        handle, status.empty() ? "SELECT COUNT(*) FROM jobs j WHERE 1=1"
                               : "SELECT COUNT(*) FROM jobs j WHERE 1=1 AND j.status = ?");
    auto countJobs = [&] {
      sqlite3_bind_text(count, 1, status.data(), static_cast<int>(status.size()), SQLITE_STATIC);
      if (sqlite3_step(count) != SQLITE_ROW) Die(sqlite3_errmsg(handle));
      sqlite3_reset(count);
    };
    const std::vector<Row> want = SingleStatement(handle, single, status);
    const std::vector<Row> got = Repository(repo, status);
    // Two empty lists would be equal without proving anything, so they count as a mismatch. With 2
    // jobs, for instance, none is failed, and the failed round reports NO.
    const bool sameHere = want == got && !got.empty();
    same = same && sameHere;
    const double singleMs = MedianMs(5, [&] { SingleStatement(handle, single, status); });
    const double countMs = MedianMs(25, countJobs);
    const double repoMs = MedianMs(25, [&] { Repository(repo, status); });
    std::printf("  %s: same rows in the same order: %s\n",
                status.empty() ? "no filter" : ("status " + status).c_str(),
                sameHere ? "yes" : "NO");
    std::printf("    repository (count + page)         %9.3f ms\n", repoMs);
    std::printf("    one statement (page only)         %9.3f ms   ratio %.3f (target <= 0.1)\n",
                singleMs, repoMs / singleMs);
    // The repository's time covers a count as well as the page, so this ratio adds the count's
    // time to the other side to compare the same work.
    std::printf("    one statement + the same count    %9.3f ms   ratio %.3f\n", singleMs + countMs,
                repoMs / (singleMs + countMs));
    sqlite3_finalize(single);
    sqlite3_finalize(count);
  }
  sqlite3_close(handle);
  // A mismatch in either round makes the exit status 1; the time ratios are only printed and do
  // not affect it.
  return same ? 0 : 1;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int linesPerJob = argc > 2 ? std::atoi(argv[2]) : 20;
  if (jobs <= 0 || linesPerJob < 0) {
    tidewell::bench::Die("usage: models_job_list_bench [jobs] [lines per job] [folder]");
  }
  return tidewell::bench::Run(jobs, linesPerJob, argc > 3 ? argv[3] : "");
}
