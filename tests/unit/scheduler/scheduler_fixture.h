// A migrated database in a scratch folder, the real engine with a fake rsync
// first on PATH, and a scheduler driven by a hand-moved clock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "models/syncpair.h"
#include "scheduler/scheduler.h"
#include "syncengine/engine.h"
#include "unit/scheduler/log_records.h"
#include "unit/scheduler/manual_clock.h"

namespace tidewell::scheduler::testing {

using namespace std::chrono_literals;

inline Time At(std::string_view utc) {
  auto t = ParseDbTime(utc);
  EXPECT_TRUE(t.has_value()) << utc;
  return t.value_or(Time{});
}

// Polls `done` until it holds, for at most a generous limit.
template <typename F>
bool Eventually(F done) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

struct JobRow {
  int64_t id = 0;
  std::string trigger, status;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // A Friday, 10:02:27.5 UTC; the first tick comes at 10:03:27.5.
  static constexpr std::string_view kStart = "2031-03-14 10:02:27.5";

  SchedulerTest() : clock_(At(kStart)) {}

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-scheduler-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    bin_ = dir_ / "bin";
    std::filesystem::create_directory(bin_);
    // Blocks while the gate FIFO exists and is held open; exits with the
    // code in exit_code, if any.
    std::ofstream(bin_ / "rsync")
        << "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "if [ -p \"$dir/gate\" ]; then cat \"$dir/gate\" >/dev/null; fi\n"
           "if [ -f \"$dir/exit_code\" ]; then exit \"$(cat \"$dir/exit_code\")\"; fi\n"
           "exit 0\n";
    std::filesystem::permissions(bin_ / "rsync", std::filesystem::perms::owner_all);
    if (const char* path = getenv("PATH")) oldPath_ = path;
    setenv("PATH", (bin_.string() + ":" + oldPath_.value_or("/usr/bin:/bin")).c_str(), 1);

    cfg_.DataDir = (dir_ / "data").string();
    cfg_.Addr = ":0";
    cfg_.Scheduler.RetentionDays = 30;
    ASSERT_TRUE(cfg_.EnsureDirs());
    auto opened = db::DB::Open(cfg_.DBPath());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->RunMigrations());
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
  }

  void TearDown() override {
    ReleaseGate();
    scheduler_.reset();
    engine_.reset();
    db_.reset();
    if (oldPath_) {
      setenv("PATH", oldPath_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void StartScheduler() {
    scheduler_ =
        std::make_unique<Scheduler>(*db_, *engine_, cfg_, SchedulerOptions{.clock = &clock_});
    scheduler_->Start();
    ASSERT_TRUE(clock_.Settle(2)) << "the loops did not settle after Start";
  }

  // Moves the clock on and waits until both loops have done what fell due.
  void Advance(std::chrono::nanoseconds d) {
    clock_.Advance(d);
    ASSERT_TRUE(clock_.Settle(2)) << "the loops did not settle";
  }
  void Tick() { Advance(60s); }

  // From now on rsync blocks until ReleaseGate.
  void CloseGate() {
    ASSERT_EQ(mkfifo((bin_ / "gate").c_str(), 0600), 0);
    gate_ = open((bin_ / "gate").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_, 0);
  }
  void ReleaseGate() {
    if (gate_ < 0) return;
    std::filesystem::remove(bin_ / "gate");
    close(gate_);
    gate_ = -1;
  }
  void FailRsync(int code) { std::ofstream(bin_ / "exit_code") << code; }

  void Sql(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn) << conn.error().message();
    auto done = conn->ExecScript(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  int64_t AddPair(bool enabled = true) {
    models::SyncPair p;
    p.Name = "pair " + std::to_string(++pairs_);
    p.SourcePath = (dir_ / "src/").string();
    p.DestPath = (dir_ / "dst").string();
    p.Enabled = enabled;
    auto id = models::SyncPairRepository(*db_).Create(p);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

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

  int64_t Count(const std::string& table) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return -1;
    auto stmt = conn->Prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(stmt);
    if (!stmt) return -1;
    auto row = stmt->Step();
    EXPECT_TRUE(row && *row);
    return stmt->Int(0);
  }

  bool Exists(const std::string& table, int64_t id) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn);
    if (!conn) return false;
    auto stmt = conn->Prepare("SELECT 1 FROM " + table + " WHERE id = ?");
    EXPECT_TRUE(stmt);
    if (!stmt) return false;
    stmt->Bind(1, id);
    auto row = stmt->Step();
    return row && *row;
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

  // The run of the pair is over, including its registry entry.
  bool Idle(int64_t pair) { return !engine_->queue().IsRunning(pair); }

  LogRecords logs_;
  ManualClock clock_;
  std::filesystem::path dir_, bin_;
  std::optional<std::string> oldPath_;
  int gate_ = -1;
  int pairs_ = 0;
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<syncengine::Engine> engine_;
  std::unique_ptr<Scheduler> scheduler_;
};

}  // namespace tidewell::scheduler::testing
