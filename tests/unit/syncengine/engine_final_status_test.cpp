// A job's final status is written once: a cancel request and the run's own
// end race for it, and whichever stores first keeps the job's outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/db_time.h"
#include "support/sql_checks.h"
#include "syncengine/engine.h"
#include "syncengine/internal/outcome_store.h"
#include "syncengine/job_observer.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::ElementsAre;

// Keeps the statuses it is told of and runs a hook on the run's thread at
// the moment the engine reports the end.
class HookObserver : public JobObserver {
 public:
  void JobEnded(const JobEnd& end) override {
    {
      std::lock_guard lock(mu_);
      statuses_.push_back(end.job.Status);
    }
    if (hook) hook(end);
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  std::function<void(const JobEnd&)> hook;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> statuses_;
};

class FinalStatusTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine().SetObserver(&observer_);
  }
  void TearDown() override { engine().SetObserver(nullptr); }

  // What the cancel endpoint does once it has read a cancellable status.
  void CancelAsTheEndpointDoes(int64_t job, int64_t pair, const std::string& reason) {
    auto ended = models::JobRepository(db()).Finish(job, "cancelled", "cancelled_user", reason);
    ASSERT_TRUE(ended) << ended.error().message();
    if (*ended) engine().Cancel(job, pair, /*byUser=*/true, reason);
  }

  void BackdateFinish(int64_t job) {
    tidewell::testing::ExecSql(db(),
                               "UPDATE jobs SET finished_at = '2020-01-01 00:00:00' "
                               "WHERE id = " +
                                   std::to_string(job));
  }

  HookObserver observer_;
};

// The cancel request read "running", then the run stored "success" and told
// of it: the late cancel changes nothing, and nobody hears of a second end.
TEST_F(FinalStatusTest, ACancelAfterTheRunStoredSuccessLeavesTheSuccess) {
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  observer_.hook = [&](const JobEnd& end) {
    BackdateFinish(end.job.ID);
    CancelAsTheEndpointDoes(end.job.ID, pair, "too late");
  };
  Subscription sub = engine().SubscribeJob(job);

  ASSERT_TRUE(engine().Run({}, job, pair));

  models::Job stored = GetJob(job);
  EXPECT_EQ(stored.Status, "success");
  EXPECT_EQ(stored.ErrorCode, std::nullopt);
  EXPECT_EQ(stored.ErrorMessage, std::nullopt);
  EXPECT_EQ(stored.FinishedAt, tidewell::testing::At("2020-01-01 00:00:00"));
  EXPECT_THAT(observer_.statuses(), ElementsAre("success"));
  EXPECT_THAT(StatusValues(EventsUntilClosed(sub)), ElementsAre("waking_up", "running", "success"));
}

// The cancel request stored "cancelled" while rsync was finishing with exit
// status 0 (before the engine could stop it): the job stays cancelled with
// the user's reason, and its end is reported and published as cancelled.
TEST_F(FinalStatusTest, ARunThatEndsAfterACancelWasStoredKeepsTheCancel) {
  fake_.SetScenario("wait_for go\n");
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);
  BackgroundRun run(engine(), job, pair);
  ASSERT_TRUE(Eventually([&] { return !fake_.Args().empty(); }));

  ASSERT_TRUE(tidewell::testing::OkValue(
      models::JobRepository(db()).Finish(job, "cancelled", "cancelled_user", "stop now")));
  BackdateFinish(job);
  fake_.Release("go");
  ASSERT_TRUE(run.Join());

  models::Job stored = GetJob(job);
  EXPECT_EQ(stored.Status, "cancelled");
  EXPECT_EQ(stored.ErrorCode, "cancelled_user");
  EXPECT_EQ(stored.ErrorMessage, "stop now");
  EXPECT_EQ(stored.FinishedAt, tidewell::testing::At("2020-01-01 00:00:00"));
  EXPECT_THAT(observer_.statuses(), ElementsAre("cancelled"));
  std::vector<Event> events = EventsUntilClosed(sub);
  EXPECT_THAT(StatusValues(events), ElementsAre("waking_up", "running", "cancelled"));
  EXPECT_TRUE(logs_.WithMsg("job completed").empty());
}

// The next `failures` writes of a final status fail in the database.
void FailFinalWrites(db::DB& db, int failures) {
  tidewell::testing::ExecSql(db, "CREATE TABLE IF NOT EXISTS fail_budget (n INTEGER)");
  tidewell::testing::ExecSql(db, "DELETE FROM fail_budget");
  tidewell::testing::ExecSql(
      db, "INSERT INTO fail_budget (n) VALUES (" + std::to_string(failures) + ")");
  // RAISE(FAIL) keeps the trigger's own decrement.
  tidewell::testing::ExecSql(
      db,
      "CREATE TRIGGER IF NOT EXISTS fail_final BEFORE UPDATE OF status ON jobs "
      "WHEN NEW.status IN ('success', 'failed', 'cancelled') AND (SELECT n FROM fail_budget) > 0 "
      "BEGIN UPDATE fail_budget SET n = n - 1; SELECT RAISE(FAIL, 'injected failure'); END");
}

class FailedFinalWriteTest : public EngineTest {
 protected:
  void UseRetryPause(std::chrono::milliseconds pause) {
    engine_.reset();
    engine_ = std::make_unique<Engine>(db(), cfg(), EngineOptions{.FinalStoreRetryPause = pause});
  }
  std::vector<int64_t> FailedAttempts(int64_t job) const {
    std::vector<int64_t> attempts;
    for (const Json& r : logs_.WithMsg("failed to store job outcome")) {
      EXPECT_EQ(r["level"], "ERROR");
      EXPECT_EQ(r["job_id"], job);
      EXPECT_EQ(r["status"], "success");
      EXPECT_EQ(r["error"].get<std::string>().find("injected failure") != std::string::npos, true)
          << r.dump();
      attempts.push_back(r["attempt"].get<int64_t>());
    }
    return attempts;
  }
};

TEST_F(FailedFinalWriteTest, IsLoggedAndTriedAgainUntilItIsStored) {
  UseRetryPause(1ms);
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  FailFinalWrites(db(), 2);

  ASSERT_TRUE(engine().Run({}, job, pair));
  EXPECT_EQ(GetJob(job).Status, "success");
  EXPECT_THAT(FailedAttempts(job), ElementsAre(1, 2));
  EXPECT_TRUE(logs_.WithMsg("gave up storing job outcome").empty());
  EXPECT_EQ(logs_.WithMsg("job completed").size(), 1u);
}

TEST_F(FailedFinalWriteTest, GivesUpAfterTheLastAttempt) {
  UseRetryPause(1ms);
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  FailFinalWrites(db(), 1000);
  Subscription sub = engine().SubscribeJob(job);

  ASSERT_TRUE(engine().Run({}, job, pair));
  EXPECT_EQ(GetJob(job).Status, "running") << "left for the next start-up to end";
  EXPECT_THAT(FailedAttempts(job), ElementsAre(1, 2, 3, 4));
  auto gaveUp = logs_.WithMsg("gave up storing job outcome");
  ASSERT_EQ(gaveUp.size(), 1u);
  EXPECT_EQ(gaveUp[0]["level"], "ERROR");
  EXPECT_EQ(gaveUp[0]["job_id"], job);
  EXPECT_EQ(gaveUp[0]["attempts"], kFinalStoreAttempts);
  // The browsers still hear how the run ended.
  EXPECT_THAT(StatusValues(EventsUntilClosed(sub)), ElementsAre("waking_up", "running", "success"));
}

TEST_F(FailedFinalWriteTest, ShutdownEndsTheRetries) {
  UseRetryPause(std::chrono::hours(1));
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  FailFinalWrites(db(), 1000);

  ASSERT_TRUE(engine().Launch(job, pair));
  ASSERT_TRUE(Eventually([&] { return !FailedAttempts(job).empty(); }));
  EXPECT_EQ(engine().Shutdown(std::chrono::steady_clock::now() + 30s), 0u)
      << "the run still waits to try again";
  EXPECT_THAT(FailedAttempts(job), ElementsAre(1));
  auto gaveUp = logs_.WithMsg("gave up storing job outcome");
  ASSERT_EQ(gaveUp.size(), 1u);
  EXPECT_EQ(gaveUp[0]["attempts"], 1);
}

}  // namespace
}  // namespace tidewell::syncengine::testing
