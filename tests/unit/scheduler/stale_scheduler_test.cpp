// The dead-man's switch at the scheduler's ticks: who is told what, once,
// and what survives a restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "models/pair_settings.h"
#include "scheduler/scheduler.h"
#include "unit/scheduler/scheduler_fixture.h"

namespace tidewell::scheduler::testing {
namespace {

// Records what the scheduler tells, as "stale <id>" / "recovered <id>" /
// "tick".
class Recorder : public TickObserver {
 public:
  void PairStale(const StaleReport& r) override { Add("stale " + std::to_string(r.SyncPairID)); }
  void PairRecovered(const StaleReport& r) override {
    Add("recovered " + std::to_string(r.SyncPairID));
  }
  void TickEnded() override { Add("tick"); }

  // What was told since the last call.
  std::vector<std::string> Take() {
    MutexLock lock(mu_);
    return std::exchange(told_, {});
  }

 private:
  void Add(std::string s) {
    MutexLock lock(mu_);
    told_.push_back(std::move(s));
  }
  Mutex mu_;
  std::vector<std::string> told_ GUARDED_BY(mu_);
};

class StaleSchedulerTest : public SchedulerTest {
 protected:
  void StartWatched() {
    scheduler_ =
        std::make_unique<Scheduler>(*db_, *engine_, cfg_, SchedulerOptions{.clock = &clock_});
    scheduler_->AddObserver(&recorder_);
    scheduler_->Start();
    ASSERT_TRUE(clock_.Settle(2));
  }

  // A job of `pair` that started and finished at the given times.
  void AddRun(int64_t pair, const std::string& status, Time started, Time finished) {
    const int64_t job = AddJob(pair, status, started, finished);
    Sql("UPDATE jobs SET started_at = '" + FormatDbTimestamp(started) +
        "' WHERE id = " + std::to_string(job));
  }

  std::optional<Time> NotifiedAt(int64_t pair) {
    auto s = models::PairSettingsRepository(*db_).Get(pair);
    EXPECT_TRUE(s);
    return s ? s->StaleNotifiedAt : std::nullopt;
  }

  static std::vector<std::string> Told(std::initializer_list<std::string> events) {
    std::vector<std::string> out(events);
    out.emplace_back("tick");
    return out;
  }

  Recorder recorder_;
};

TEST_F(StaleSchedulerTest, NotifiesOnceAgainAfterTheIntervalRecoversAndSurvivesARestart) {
  cfg_.Notify.StaleAfterHours = 24;
  const Time start = clock_.Now();
  const int64_t soon = AddPair();     // last success 24 h before the second tick
  const int64_t never = AddPair();    // never ran
  const int64_t failing = AddPair();  // never succeeded, first start 30 h ago
  const int64_t disabled = AddPair(false);
  const int64_t own = AddPair();  // its own limit of 48 h
  const int64_t off = AddPair();  // switch off for this pair
  AddRun(soon, "success", start - 24h + 90s, start - 24h + 90s);
  AddRun(failing, "failed", start - 30h, start - 30h + 1s);
  AddRun(failing, "failed", start - 2h, start - 2h + 1s);
  AddRun(disabled, "success", start - 90h, start - 90h);
  AddRun(own, "success", start - 30h, start - 30h);
  AddRun(off, "success", start - 90h, start - 90h);
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetStaleAfterHours(own, 48));
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetStaleAfterHours(off, 0));
  (void)never;

  StartWatched();
  Tick();
  EXPECT_EQ(recorder_.Take(), Told({"stale " + std::to_string(failing)}));
  const Time firstNotice = clock_.Now();
  EXPECT_TRUE(NotifiedAt(failing));
  auto warned = logs_.WithMsg("sync pair is stale");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["sync_pair_id"], failing);
  EXPECT_EQ(warned[0]["last_success"], "");

  Tick();
  EXPECT_EQ(recorder_.Take(), Told({"stale " + std::to_string(soon)}));
  warned = logs_.WithMsg("sync pair is stale");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1]["last_success"], FormatRfc3339(start - 24h + 90s));

  Tick();
  EXPECT_EQ(recorder_.Take(), Told({}));

  // A restart neither repeats a notification nor forgets one.
  scheduler_.reset();
  StartWatched();
  Tick();
  EXPECT_EQ(recorder_.Take(), Told({}));

  // An interval after the first notice it comes again, for that pair only.
  // The pair with a limit of its own is stale by now.
  Advance(firstNotice + 24h - clock_.Now() - 60s);
  EXPECT_EQ(recorder_.Take(), Told({"stale " + std::to_string(own)}));
  Tick();
  EXPECT_EQ(recorder_.Take(), Told({"stale " + std::to_string(failing)}));

  // A success ends it with one "recovered" (while the other pair, notified
  // a minute later, is due again); then all is quiet.
  AddRun(failing, "success", clock_.Now() - 10s, clock_.Now());
  Tick();
  EXPECT_EQ(recorder_.Take(),
            Told({"stale " + std::to_string(soon), "recovered " + std::to_string(failing)}));
  EXPECT_FALSE(NotifiedAt(failing));
  Tick();
  EXPECT_EQ(recorder_.Take(), Told({}));
  EXPECT_EQ(logs_.WithMsg("sync pair is stale").size(), 5u);
}

TEST_F(StaleSchedulerTest, SwitchTurnedOffForgetsTheNoticeSilently) {
  cfg_.Notify.StaleAfterHours = 1;
  const int64_t pair = AddPair();
  AddRun(pair, "success", clock_.Now() - 5h, clock_.Now() - 5h);
  StartWatched();
  Tick();
  EXPECT_EQ(recorder_.Take(), Told({"stale " + std::to_string(pair)}));
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetStaleAfterHours(pair, 0));
  Tick();
  EXPECT_EQ(recorder_.Take(), Told({}));
  EXPECT_FALSE(NotifiedAt(pair));
}

}  // namespace
}  // namespace tidewell::scheduler::testing
