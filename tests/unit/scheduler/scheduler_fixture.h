// A migrated database in a scratch folder, the real engine with a fake rsync
// first on PATH, and a scheduler driven by a hand-moved clock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "models/syncpair.h"
#include "scheduler/scheduler.h"
#include "support/data_dir.h"
#include "support/db_time.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/ok_value.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"
#include "syncengine/engine.h"
#include "unit/scheduler/manual_clock.h"

namespace tidewell::scheduler::testing {

using namespace std::chrono_literals;
using tidewell::testing::At;
using tidewell::testing::Eventually;
using tidewell::testing::ScopedTimeZone;

struct JobRow {
  int64_t id = 0;
  std::string trigger, status;
};

// Tests add their rows, call StartScheduler and move time with Tick or Advance. These return when
// both loops sleep again, but the runs they launched may still be going on, so wait with
// Eventually before checking how a run ended. ASSERT in a void helper leaves the helper, not the
// test; helpers that return a value use EXPECT and an early return.
class SchedulerTest : public ::testing::Test {
 protected:
  // A Friday, 10:02:27.5 UTC; the first tick comes at 10:03:27.5.
  static constexpr std::string_view kStart = "2031-03-14 10:02:27.5";

  SchedulerTest() : clock_(At(kStart)) {}

  void SetUp() override {
    // rsync blocks while the gate FIFO exists and is held open, then exits
    // with the code in exit_code, if any.
    fake_.SetScenario(
        "if [ -p \"$here/gate\" ]; then cat \"$here/gate\" >/dev/null; fi\n"
        "if [ -f \"$here/exit_code\" ]; then exit \"$(cat \"$here/exit_code\")\"; fi\n");

    cfg_.DataDir = dir_ / "data";
    cfg_.Addr = ":0";
    cfg_.Scheduler.RetentionDays = 30;
    auto opened = tidewell::testing::OpenDataDir(cfg_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
  }

  void TearDown() override {
    // An rsync blocked on the gate is let go first. The rest goes in reverse order of creation, as
    // the scheduler refers to the engine and both refer to the database. Members left empty by a
    // failed SetUp do no harm here.
    ReleaseGate();
    scheduler_.reset();
    engine_.reset();
    db_.reset();
  }

  void StartScheduler() {
    scheduler_ =
        std::make_unique<Scheduler>(*db_, *engine_, cfg_, SchedulerOptions{.clock = &clock_});
    auto started = scheduler_->Start();
    ASSERT_TRUE(started) << started.error().message();
    // The two waits are those of the tick loop and the cleanup loop. Cleanup makes its first pass
    // before it waits, so that pass is over when this returns.
    ASSERT_TRUE(clock_.Settle(2)) << "the loops did not settle after Start";
  }

  // Moves the clock on and waits until both loops have done what fell due.
  void Advance(std::chrono::nanoseconds d) {
    // A loop that has not woken yet still has its passed deadline in the clock's set, so Settle
    // cannot mistake it for one that has finished its work.
    clock_.Advance(d);
    ASSERT_TRUE(clock_.Settle(2)) << "the loops did not settle";
  }
  void Tick() { Advance(60s); }

  // From now on rsync blocks until ReleaseGate.
  void CloseGate() {
    ASSERT_EQ(mkfifo(GatePath().c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing does not block, and it keeps a write end
    // open, so `cat` in the script waits. O_CLOEXEC keeps that write end out of child processes,
    // where it would hold the gate shut after ReleaseGate.
    gate_ = open(GatePath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_, 0);
  }
  void ReleaseGate() {
    if (gate_ < 0) return;
    // Removed before it is closed, so an rsync starting in between finds no gate. The other way
    // round it could open a FIFO that has no writer and block.
    std::filesystem::remove(GatePath());
    close(gate_);
    gate_ = -1;
  }
  void FailRsync(int code) {
    // The file stays in place, so later runs of the test exit with this code too.
    tidewell::testing::WriteFile(fake_.bin() + "/exit_code", std::to_string(code));
  }
  std::string GatePath() const { return fake_.bin() + "/gate"; }

  void Sql(const std::string& sql) { tidewell::testing::ExecSql(*db_, sql); }

  int64_t AddPair(bool enabled = true) {
    models::SyncPair p;
    p.Name = "pair " + std::to_string(++pairs_);
    p.SourcePath = dir_ / "src/";
    p.DestPath = dir_ / "dst";
    p.Enabled = enabled;
    return tidewell::testing::OkValue(models::SyncPairRepository(*db_).Create(p));
  }

  // Writes the row with plain SQL and does not check `expr`, so a test can store an expression the
  // scheduler cannot parse. An absent `next` becomes NULL.
  int64_t AddSchedule(int64_t pair, const std::string& expr, std::optional<Time> next,
                      bool enabled = true) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return 0;
    auto stmt = conn->Prepare(
        "INSERT INTO schedules (sync_pair_id, cron_expr, next_run_at, enabled) VALUES (?, ?, ?, "
        "?)");
    EXPECT_TRUE(stmt);
    if (!stmt) return 0;
    stmt->BindAll(pair, expr, next, enabled);
    EXPECT_TRUE(stmt->Exec());
    // SQLite keeps the last row id per connection, so it is read from the one that did the insert.
    return conn->LastInsertId();
  }

  // A job row with times of the test's choosing, in the form the database
  // itself writes; absent times stay NULL.
  int64_t AddJob(int64_t pair, const std::string& status, Time created,
                 std::optional<Time> finished) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return 0;
    auto stmt = conn->Prepare(
        "INSERT INTO jobs (sync_pair_id, trigger_type, status, finished_at, created_at) "
        "VALUES (?, 'manual', ?, ?, ?)");
    EXPECT_TRUE(stmt);
    if (!stmt) return 0;
    std::optional<std::string> finishedText;
    if (finished) finishedText = FormatDbTimestamp(*finished);
    stmt->BindAll(pair, status, finishedText, FormatDbTimestamp(created));
    EXPECT_TRUE(stmt->Exec());
    return conn->LastInsertId();
  }

  void AddLogLine(int64_t job, Time at) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn);
    auto stmt = conn->Prepare(
        "INSERT INTO job_logs (job_id, stream, content, timestamp) VALUES (?, 'stdout', 'x', ?)");
    ASSERT_TRUE(stmt);
    stmt->BindAll(job, FormatDbTimestamp(at));
    ASSERT_TRUE(stmt->Exec());
  }

  std::optional<Time> NextRunAt(int64_t schedule) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return std::nullopt;
    auto stmt = conn->Prepare("SELECT next_run_at FROM schedules WHERE id = ?");
    EXPECT_TRUE(stmt);
    if (!stmt) return std::nullopt;
    stmt->Bind(1, schedule);
    auto row = stmt->Step();
    EXPECT_TRUE(row && *row);
    // NULL and a failed read both give nullopt, but a failed read has already failed the test
    // above.
    if (!row || !*row || stmt->IsNull(0)) return std::nullopt;
    auto t = ParseDbTime(stmt->Text(0));
    EXPECT_TRUE(t);
    return t ? std::optional<Time>(*t) : std::nullopt;
  }

  // The pair's jobs, oldest first.
  std::vector<JobRow> Jobs(int64_t pair) {
    std::vector<JobRow> out;
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return out;
    auto stmt = conn->Prepare(
        "SELECT id, trigger_type, status FROM jobs WHERE sync_pair_id = ? ORDER BY id");
    EXPECT_TRUE(stmt);
    if (!stmt) return out;
    stmt->Bind(1, pair);
    for (auto row = stmt->Step(); row && *row; row = stmt->Step()) {
      out.push_back({stmt->Int(0), stmt->Text(1), stmt->Text(2)});
    }
    return out;
  }

  // `table` goes into the query as it is, which lets Exists append a condition: for "jobs" and 7
  // the query ends in "FROM jobs WHERE id = 7".
  int64_t Count(const std::string& table) {
    return tidewell::testing::QueryInt(*db_, "SELECT COUNT(*) FROM " + table);
  }

  bool Exists(const std::string& table, int64_t id) {
    return Count(table + " WHERE id = " + std::to_string(id)) == 1;
  }

  std::string Status(int64_t job) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return "";
    auto stmt = conn->Prepare("SELECT status FROM jobs WHERE id = ?");
    EXPECT_TRUE(stmt);
    if (!stmt) return "";
    stmt->Bind(1, job);
    auto row = stmt->Step();
    return row && *row ? stmt->Text(0) : "";
  }

  // Every run the scheduler launched is over, including what follows it (the
  // next run stored).
  bool RunsOver() { return engine_->ActiveRuns() == 0; }

  // Members are destroyed from last to first, so the log capture, the clock and the scratch folder
  // outlive the database, the engine and the scheduler.
  tidewell::testing::LogCapture logs_;
  ManualClock clock_;
  tidewell::testing::ScratchDir dir_{"tw-scheduler-"};
  tidewell::testing::FakeRsync fake_;
  int gate_ = -1;
  int pairs_ = 0;
  // A test may still change this after SetUp, as the scheduler is built from it in StartScheduler.
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<syncengine::Engine> engine_;
  std::unique_ptr<Scheduler> scheduler_;
};

}  // namespace tidewell::scheduler::testing
