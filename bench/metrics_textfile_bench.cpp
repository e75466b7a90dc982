// The metrics file written after a job end, with 500 sync pairs of 20
// finished jobs each (target <= 5 ms), beside the baseline of writing the
// same bytes with the same atomic rename and nothing else.
//
//   metrics_textfile_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_util.h"
#include "common/files.h"
#include "metrics/textfile.h"
#include "metrics/writer.h"
#include "ratio_reporter.h"

namespace tidewell::bench {
namespace {

constexpr int kPairs = 500;
constexpr int kJobsPerPair = 20;

// Ends the program on the first failed statement, so nothing is ever timed over half-filled
// tables.
void Run(db::DB& db, const std::string& sql) {
  if (auto r = db::Exec(db, sql); !r) Die(r.error().message());
}

// Members are destroyed in reverse order: the writer goes before the database it was created on,
// and the folder holding the files goes last.
struct Site {
  ScratchDir dir{""};
  std::unique_ptr<db::DB> db;
  std::unique_ptr<metrics::Writer> writer;
  std::string path;

  Site() {
    db = OpenMigratedOrDie(dir.path() + "/app.db");
    // Names contain double quotes, as in pair "7", a character that Prometheus text format escapes
    // inside label values.
    Run(*db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kPairs) +
                 ") INSERT INTO sync_pairs (name, source_path, dest_path) "
                 "SELECT 'pair \"' || i || '\"', '/src/', '/dst/' FROM n");
    // Row i belongs to pair i % 500 + 1 and started i / 500 days ago, so each pair gets one job a
    // day over 20 days. For example, i = 1234 gives pair 235, two days ago, and 'success', since
    // 1234 % 7 is 2. The pair ids must run from 1 to 500, which relies on the database being new.
    Run(*db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kPairs * kJobsPerPair - 1) +
                 ") INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, "
                 "finished_at) SELECT i % " +
                 std::to_string(kPairs) +
                 " + 1, 'scheduled', CASE WHEN i % 7 = 0 THEN 'failed' ELSE 'success' END, "
                 "datetime('now', '-' || (i / " +
                 std::to_string(kPairs) + ") || ' days'), datetime('now', '-' || (i / " +
                 std::to_string(kPairs) + ") || ' days', '+90 seconds') FROM n");
    Run(*db,
        "INSERT INTO job_stats (job_id, bytes_sent, files_total, files_transferred) "
        "SELECT id, id * 1000, 100, id % 10 FROM jobs");
    path = dir.path() + "/tidewell.prom";
    auto made = metrics::Writer::Create(*db, path, 24);
    if (!made) Die(made.error().message());
    writer = std::move(*made);
  }
};

// Built on first use and shared by both benchmarks, so the seeding happens once even though the
// library may call a benchmark function several times to settle its iteration count.
Site& TheSite() {
  static Site site;
  return site;
}

void BM_AtomicWriteOnly(benchmark::State& state) {
  Site& site = TheSite();
  // Snapshot and rendering stay outside the timed loop, leaving only the file write in the
  // baseline.
  auto snap = site.writer->Take();
  if (!snap) Die(snap.error().message());
  const std::string text = metrics::RenderTextfile(*snap);
  for (auto _ : state) {
    // A separate name in the same folder keeps the writer's own file untouched while staying on
    // the same file system.
    if (!os::WriteFileAtomically(site.path + ".baseline", text, 0644, false)) Die("write failed");
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_AtomicWriteOnly)->Unit(benchmark::kMillisecond);

void BM_WriteAfterJobEnd(benchmark::State& state) {
  Site& site = TheSite();
  syncengine::JobEnd end;
  end.job.ID = 1;
  end.job.SyncPairID = 1;
  end.job.Status = "success";
  for (auto _ : state) site.writer->JobEnded(end);
  state.counters["pairs"] = kPairs;
}
// Registered after its baseline, whose time the reporter must already hold; both use milliseconds,
// the unit the printed line assumes.
BENCHMARK(BM_WriteAfterJobEnd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  using tidewell::bench::RatioReporter;
  return tidewell::bench::RunWithRatios(
      argc, argv,
      RatioReporter(
          [](const std::string& name) {
            // An empty name matches no stored time, so the baseline itself prints no comparison.
            return name == "BM_WriteAfterJobEnd" ? std::string("BM_AtomicWriteOnly") : "";
          },
          [](const std::string&, double time, double baseline) {
            std::printf(
                "metrics file after a job end, %d pairs: %.3f ms (target <= 5 ms); the atomic "
                "write of its bytes alone: %.3f ms; ratio %.2f\n",
                tidewell::bench::kPairs, time, baseline, time / baseline);
          }));
}
