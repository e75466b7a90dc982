// Runs the engine owns: launched runs and their end at shutdown, the repair
// of jobs an earlier process left unfinished, and output that is published
// while a slow transfer goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "models/job_log.h"
#include "sshmanager/keys.h"
#include "syncengine/engine.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::IsEmpty;

// Lists the temporary key copies by their name prefix. The directory must exist, since
// directory_iterator throws when it cannot open it.
std::vector<std::string> KeyCopies(const std::string& sshDir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(sshDir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".run-key-")) out.push_back(name);
  }
  return out;
}

// Two runs are brought to a known point, shut down together and checked, then a third is launched
// after the shutdown. Each run ends through the same record handler, so the size of ended tells
// how many have finished.
TEST_F(EngineTest, ShutdownCancelsLaunchedRunsAndWaitsForThem) {
  // The server key is stored as PKCS #8, so each run holds a temporary copy.
  ASSERT_TRUE(sshmanager::EnsureServerKey(cfg().SSHDir()));
  // The line of output is the sign that the transfer is under way; the long sleep then keeps it
  // there until it is killed.
  fake_.SetScenario("out 'started\\n'; sleep 1000");
  std::mutex mu;
  std::vector<Result<void>> ended;
  // Handlers of different runs may come at the same time, hence the lock around the shared list.
  auto record = [&](const Result<void>& r) {
    std::lock_guard lock(mu);
    ended.push_back(r);
  };
  std::vector<int64_t> jobs;
  for (int i = 0; i < 2; ++i) {
    // Each run gets its own pair, because a pair refuses a second run while one is going.
    int64_t pair = LocalPair();
    jobs.push_back(NewJob(pair));
    ASSERT_TRUE(engine().Launch(jobs.back(), pair, record));
  }
  for (int64_t job : jobs) {
    // Waiting for the line in both logs makes sure that both transfers have started before runs
    // and key copies are counted.
    ASSERT_TRUE(Eventually([&] { return ReadFile(LogPath(job)) == "started\n"; }));
  }
  EXPECT_EQ(engine().ActiveRuns(), 2u);
  EXPECT_EQ(KeyCopies(cfg().SSHDir()).size(), 2u);

  // Shutdown returns the number of runs still going at the deadline. Zero means both ended within
  // the ten seconds.
  EXPECT_EQ(engine().Shutdown(std::chrono::steady_clock::now() + 10s), 0u);
  EXPECT_EQ(engine().ActiveRuns(), 0u);
  for (int64_t job : jobs) {
    models::Job j = GetJob(job);
    EXPECT_EQ(j.Status, "cancelled");
    EXPECT_EQ(j.ErrorCode, "cancelled_shutdown");
    EXPECT_EQ(j.ErrorMessage, "Job was cancelled due to server shutdown");
    EXPECT_TRUE(j.FinishedAt.has_value());
  }
  {
    std::lock_guard lock(mu);
    // Not polled: once Shutdown has returned 0, both handlers must already have been called.
    ASSERT_EQ(ended.size(), 2u);
    for (const auto& r : ended) EXPECT_TRUE(!r && r.error().is(kCancelled));
  }
  EXPECT_THAT(KeyCopies(cfg().SSHDir()), IsEmpty());
  auto cancelling = logs_.WithMsg("cancelling running jobs");
  ASSERT_EQ(cancelling.size(), 1u);
  EXPECT_EQ(cancelling[0]["jobs"], 2);

  // A run launched once the shutdown has begun never starts.
  std::filesystem::remove(fake_.bin() + "/args");
  int64_t late = NewJob(LocalPair());
  // Launch still accepts the job and reports its end through the handler, so the caller needs no
  // special path for a shutdown.
  ASSERT_TRUE(engine().Launch(late, GetJob(late).SyncPairID, record));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    // Three ends are the two cancelled runs plus the late one. The lock is needed because the
    // handler may be adding to the list during the poll.
    return engine().ActiveRuns() == 0 && ended.size() == 3;
  }));
  models::Job j = GetJob(late);
  EXPECT_EQ(j.Status, "cancelled");
  EXPECT_EQ(j.ErrorCode, "cancelled_shutdown");
  EXPECT_EQ(j.StartedAt, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(fake_.bin() + "/args")) << "rsync was started";
}

TEST_F(EngineTest, ShutdownGivesUpAtTheDeadline) {
  // The run's end handler blocks, which no cancellation interrupts.
  fake_.SetScenario("out 'started\\n'; sleep 1000");
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  std::mutex gate;
  // Held by the test from before the launch, so the end handler is sure to block on it however
  // early the run ends.
  std::unique_lock held(gate);
  ASSERT_TRUE(engine().Launch(job, pair, [&](const Result<void>&) { std::lock_guard wait(gate); }));
  ASSERT_TRUE(Eventually([&] { return ReadFile(LogPath(job)) == "started\n"; }));

  // The transfer itself is killed, but the run counts as active until its handler returns, so 1 is
  // left after 200 ms.
  EXPECT_EQ(engine().Shutdown(std::chrono::steady_clock::now() + 200ms), 1u);
  auto left = logs_.WithMsg("jobs still running at the shutdown deadline");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["level"], "WARN");
  EXPECT_EQ(left[0]["jobs"], 1);
  // Has to come before the wait below, which could not succeed while the handler is blocked.
  held.unlock();
  ASSERT_TRUE(Eventually([&] { return engine().ActiveRuns() == 0; }));
  EXPECT_EQ(GetJob(job).Status, "cancelled");
}

TEST_F(EngineTest, RepairEndsUnfinishedJobsAndRemovesKeyCopies) {
  int64_t pair = LocalPair();
  struct Row {
    std::string status;
    bool repaired;
  };
  // The first three statuses are unfinished and must be repaired; the last three are final and
  // must stay as they are.
  const std::vector<Row> rows = {{"queued", true},   {"waking_up", true}, {"running", true},
                                 {"success", false}, {"failed", false},   {"cancelled", false}};
  std::vector<int64_t> ids;
  for (const Row& r : rows) {
    ids.push_back(NewJob(pair));
    // Written straight to the table with no run behind it, which is the state a stopped process
    // leaves.
    ASSERT_TRUE(models::JobRepository(db()).UpdateStatus(ids.back(), r.status));
  }
  // Two names with the key copy prefix, which must go, and two other files in the same directory,
  // which must stay.
  for (const char* name : {".run-key-a1B2c3", ".run-key-zzzzzz", "id_ed25519", "known_hosts"}) {
    tidewell::testing::WriteFile(cfg().SSHDir() + "/" + name, "x");
  }

  engine().RepairInterruptedRuns();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].status);
    models::Job j = GetJob(ids[i]);
    if (rows[i].repaired) {
      EXPECT_EQ(j.Status, "cancelled");
      EXPECT_EQ(j.ErrorCode, "cancelled_shutdown");
      EXPECT_EQ(j.ErrorMessage,
                "Job was cancelled because the server stopped while it was unfinished");
      EXPECT_TRUE(j.FinishedAt.has_value());
    } else {
      EXPECT_EQ(j.Status, rows[i].status);
      // UpdateStatus alone set no code, so a code here would mean that the repair had touched a
      // finished job.
      EXPECT_EQ(j.ErrorCode, std::nullopt);
    }
  }
  EXPECT_THAT(KeyCopies(cfg().SSHDir()), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(cfg().SSHDir() + "/id_ed25519"));
  EXPECT_TRUE(std::filesystem::exists(cfg().SSHDir() + "/known_hosts"));
  auto repaired = logs_.WithMsg("repaired unfinished jobs");
  ASSERT_EQ(repaired.size(), 1u);
  EXPECT_EQ(repaired[0]["level"], "INFO");
  // Three jobs are queued, waking_up and running; the two copies are the .run-key- files written
  // above.
  EXPECT_EQ(repaired[0]["jobs"], 3);
  EXPECT_EQ(repaired[0]["key_copies"], 2);

  // Nothing left to repair: nothing to say.
  engine().RepairInterruptedRuns();
  // Still the one record of the first call.
  EXPECT_EQ(logs_.WithMsg("repaired unfinished jobs").size(), 1u);
}

TEST_F(EngineTest, SlowOutputIsStoredAndPublishedWhileTheTransferGoesOn) {
  // The script stops between the two lines until "go" is released, so the first line cannot be
  // stored merely because the run ended.
  fake_.SetScenario("out 'first\\n'; wait_for go; out 'second\\n'");
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  // Subscribed before the run starts, or the first status event could be missed.
  Subscription sub = engine().SubscribeJob(job);
  BackgroundRun run(engine(), job, pair);

  EXPECT_EQ(NextEvent(sub), StatusEvent(job, "waking_up"));
  EXPECT_EQ(NextEvent(sub), StatusEvent(job, "running"));
  // Far fewer than a batch, and rsync is still going.
  EXPECT_EQ(NextEvent(sub), LogEvent(job, "stdout", "first"));
  // The event has arrived, so the entry must already be in the table: storing comes before
  // publishing.
  EXPECT_EQ(models::JobLogRepository(db()).CountByJobID(job).value_or(0), 1);
  EXPECT_EQ(GetJob(job).Status, "running");

  fake_.Release("go");
  ASSERT_TRUE(run.Join());
  // The four events read so far are gone from the subscription, so just the second line and the
  // final status are left.
  EXPECT_EQ(EventsUntilClosed(sub),
            (std::vector<Event>{LogEvent(job, "stdout", "second"), StatusEvent(job, "success")}));
}

}  // namespace
}  // namespace tidewell::syncengine::testing
