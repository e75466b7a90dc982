/*
 * Runs the metrics writer against a migrated database in a scratch directory and judges it mainly
 * by the file it leaves. The tests arrange pairs and jobs with direct SQL, create a writer on a
 * path, trigger it through Write, JobEnded or TickEnded, and parse the file back. Jobs that should
 * count from the start are stored before the writer is created; ends reported through JobEnded add
 * to them. A manual clock set to noon settles the ages behind the stale metric, and captured logs
 * show how failures are reported.
 */
#include "metrics/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "models/job_stats.h"
#include "models/pair_settings.h"
#include "support/data_dir.h"
#include "support/db_time.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"
#include "unit/metrics/exposition_parser.h"
#include "unit/scheduler/manual_clock.h"

namespace tidewell::metrics {
namespace {

using testing::Exposition;
using testing::ParseExposition;
using tidewell::testing::At;

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = tidewell::testing::OpenMigrated(dir_.path() + "/app.db");
    // A fatal failure in SetUp keeps the test body from running, so tests may use db_ without a
    // check.
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  void Sql(const std::string& sql) { tidewell::testing::ExecSql(*db_, sql); }

  int64_t AddPair(const std::string& name, bool enabled = true) {
    Sql("INSERT INTO sync_pairs (name, source_path, dest_path, enabled) VALUES ('" + name +
        "', '/s', '/d', " + (enabled ? "1" : "0") + ")");
    return tidewell::testing::QueryInt(*db_, "SELECT MAX(id) FROM sync_pairs");
  }

  int64_t AddRun(int64_t pair, const std::string& status, const std::string& started,
                 const std::string& finished) {
    Sql("INSERT INTO jobs (sync_pair_id, status, started_at, finished_at) VALUES (" +
        std::to_string(pair) + ", '" + status + "', '" + started + "', '" + finished + "')");
    return tidewell::testing::QueryInt(*db_, "SELECT MAX(id) FROM jobs");
  }

  std::unique_ptr<Writer> MakeWriter(const std::string& path, int staleHours = 24) {
    auto w = Writer::Create(*db_, path, staleHours, &clock_);
    // A function that returns a value cannot use ASSERT, so a failure is recorded here and null
    // returned; callers must check the pointer before using it.
    EXPECT_TRUE(w) << w.error().message();
    return w ? std::move(*w) : nullptr;
  }

  Exposition ReadBack(const std::string& path) {
    auto text = os::ReadFile(path);
    EXPECT_TRUE(text) << text.error().message();
    // An unreadable file counts as empty text once the failure is recorded. The result owns its
    // strings, so it outlives the text.
    return ParseExposition(text ? *text : "");
  }

  // Members are destroyed in reverse order, so db_ goes before the directory that holds its file.
  tidewell::testing::LogCapture logs_;
  tidewell::testing::ScratchDir dir_{"tw-metrics-"};
  scheduler::testing::ManualClock clock_{At("2027-01-04 12:00:00")};
  std::unique_ptr<db::DB> db_;
};

TEST_F(WriterTest, FileHoldsEveryMetricOfTheStoredRuns) {
  const int64_t docs = AddPair("docs");
  const int64_t photos = AddPair("photos \"raw\"");
  const int64_t idle = AddPair("idle");
  AddPair("off", false);
  AddRun(docs, "success", "2027-01-04 02:00:00", "2027-01-04 02:01:30");
  // The newer run failed, so the status, the duration (7 seconds) and the bytes come from it,
  // while the last success stays at the end of the older run, 02:01:30.
  const int64_t lastDocs = AddRun(docs, "failed", "2027-01-04 03:00:00", "2027-01-04 03:00:07");
  models::JobStats stats;
  stats.JobID = lastDocs;
  stats.BytesSent = 4096;
  ASSERT_TRUE(models::JobStatsRepository(*db_).Put(stats));
  AddRun(photos, "success", "2027-01-01 01:00:00", "2027-01-01 01:00:01");
  AddRun(photos, "cancelled", "2027-01-02 01:00:00", "2027-01-02 01:00:03");
  // Its own limit makes the one-day-old success of idle stale.
  AddRun(idle, "success", "2027-01-03 11:00:00", "2027-01-03 11:00:00");
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetStaleAfterHours(idle, 12));

  const std::string path = dir_.path() + "/tidewell.prom";
  auto writer = MakeWriter(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write());

  const Exposition e = ReadBack(path);
  const std::string lastSuccess = "tidewell_sync_pair_last_success_timestamp_seconds";
  EXPECT_EQ(e.Value(lastSuccess, {{"pair", "docs"}}), 1799028090);  // 2027-01-04 02:01:30
  // The success ended at 01:00:01 on January 1; the cancelled run of the next day does not move
  // it.
  EXPECT_EQ(e.Value(lastSuccess, {{"pair", "photos \"raw\""}}), 1798765201);
  EXPECT_EQ(e.Count(lastSuccess), 3u);  // not "off", which never ran
  const std::string status = "tidewell_sync_pair_last_run_status";
  EXPECT_EQ(e.Value(status, {{"pair", "docs"}, {"status", "failed"}}), 1);
  EXPECT_EQ(e.Value(status, {{"pair", "docs"}, {"status", "success"}}), 0);
  EXPECT_EQ(e.Value(status, {{"pair", "photos \"raw\""}, {"status", "cancelled"}}), 1);
  EXPECT_EQ(e.Value("tidewell_sync_pair_last_duration_seconds", {{"pair", "docs"}}), 7);
  EXPECT_EQ(e.Value("tidewell_sync_pair_last_bytes_sent", {{"pair", "docs"}}), 4096);
  EXPECT_EQ(e.Count("tidewell_sync_pair_last_bytes_sent"), 1u);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "success"}}), 3);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "failed"}}), 1);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "cancelled"}}), 1);
  const std::string stale = "tidewell_sync_pair_stale";
  EXPECT_EQ(e.Value(stale, {{"pair", "docs"}}), 0);
  EXPECT_EQ(e.Value(stale, {{"pair", "photos \"raw\""}}), 1);  // two days without a success
  EXPECT_EQ(e.Value(stale, {{"pair", "idle"}}), 1);
  // A disabled pair still gets a stale sample; a missing one would give nullopt, which does not
  // equal 0.
  EXPECT_EQ(e.Value(stale, {{"pair", "off"}}), 0);

  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // Temporary names begin with the full target name, so the prefix counts both the file and a
    // leftover.
    files += entry.path().filename().string().starts_with("tidewell.prom") ? 1 : 0;
  }
  EXPECT_EQ(files, 1u) << "a temporary file was left";
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST_F(WriterTest, JobEndsCountOnFromTheStoredJobsAndSharedNamesStayApart) {
  const int64_t a = AddPair("same");
  const int64_t b = AddPair("same");
  AddRun(a, "success", "2027-01-04 02:00:00", "2027-01-04 02:00:01");
  const std::string path = dir_.path() + "/m.prom";
  auto writer = MakeWriter(path);
  ASSERT_TRUE(writer);

  syncengine::JobEnd end;
  // No job 99 is stored, so the two failures can only come from the two calls: a repeated id is
  // counted again.
  end.job.ID = 99;
  end.job.SyncPairID = b;
  end.job.Status = "failed";
  writer->JobEnded(end);
  writer->JobEnded(end);
  // Nothing called Write, so JobEnded alone has produced the file.
  Exposition e = ReadBack(path);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "success"}}), 1);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "failed"}}), 2);
  const std::string stale = "tidewell_sync_pair_stale";
  // Checks that the sample exists, whatever its value. Without the id in the name both pairs would
  // give the same labels.
  EXPECT_TRUE(e.Value(stale, {{"pair", "same (#" + std::to_string(a) + ")"}}));
  EXPECT_TRUE(e.Value(stale, {{"pair", "same (#" + std::to_string(b) + ")"}}));

  // A tick rewrites it with what is stored now.
  AddPair("new");
  writer->TickEnded();
  e = ReadBack(path);
  EXPECT_TRUE(e.Value(stale, {{"pair", "new"}}));
}

TEST_F(WriterTest, RunsEndingAtOnceAreAllCountedAndTheFileStaysWhole) {
  const int64_t pair = AddPair("docs");
  const std::string path = dir_.path() + "/m.prom";
  auto writer = MakeWriter(path);
  ASSERT_TRUE(writer);
  constexpr int kThreads = 4, kEnds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      syncengine::JobEnd end;
      end.job.SyncPairID = pair;
      end.job.Status = t % 2 == 0 ? "success" : "cancelled";
      for (int i = 0; i < kEnds; ++i) {
        writer->JobEnded(end);
        if (t == 0) writer->TickEnded();
        // A reader between the writes never sees a part of a file.
        const Exposition e = ReadBack(path);
        EXPECT_EQ(e.Count("tidewell_jobs_total"), 3u);
      }
    });
  }
  for (auto& t : threads) t.join();
  const Exposition e = ReadBack(path);
  // Threads 0 and 2 report success, 1 and 3 cancelled, so each total is 2 * 10 = 20. The file left
  // in place must hold them all: an older text written last would show here.
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "success"}}), kThreads / 2 * kEnds);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "cancelled"}}), kThreads / 2 * kEnds);
}

TEST_F(WriterTest, FailureIsLoggedOnceUntilAWriteSucceeds) {
  const std::string folder = dir_.path() + "/collector";
  // The folder does not exist yet; creating the writer succeeds all the same, and the error comes
  // with the first write.
  auto writer = MakeWriter(folder + "/m.prom");
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->Write());
  EXPECT_FALSE(writer->Write());
  auto warned = logs_.WithMsg("metrics: failed to write textfile");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_TRUE(warned[0]["error"].get<std::string>().starts_with("open " + folder + "/m.prom.tmp-"));

  ASSERT_TRUE(os::MakeDirs(folder, 0755));
  EXPECT_TRUE(writer->Write());
  // The success in between rearms the warning, so the next failure is the second one logged.
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(writer->Write());
  EXPECT_EQ(logs_.WithMsg("metrics: failed to write textfile").size(), 2u);
}

}  // namespace
}  // namespace tidewell::metrics
