// A run whose threads the system refuses ends "failed" with the reason,
// instead of staying queued or taking the server down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/thread.h"
#include "syncengine/engine.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

class EngineThreadsTest : public EngineTest {
 protected:
  void TearDown() override { FailThreadStartsForTesting(0); }
};

TEST_F(EngineThreadsTest, ALaunchWithoutAThreadEndsTheJobFailed) {
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);
  FailThreadStartsForTesting(1);

  auto launched = engine().Launch(job, pair);
  ASSERT_FALSE(launched);
  const std::string reason = "starting the run thread: resource temporarily unavailable";
  EXPECT_EQ(launched.error().message(), reason);
  models::Job stored = GetJob(job);
  EXPECT_EQ(stored.Status, "failed");
  EXPECT_EQ(stored.ErrorCode, "rsync_error");
  EXPECT_EQ(stored.ErrorMessage, reason);
  EXPECT_TRUE(stored.FinishedAt.has_value());
  EXPECT_EQ(engine().ActiveRuns(), 0u);
  EXPECT_THAT(StatusValues(EventsUntilClosed(sub)), ::testing::ElementsAre("failed"));
  auto ended = logs_.WithMsg("job ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["error"], reason);
  EXPECT_TRUE(fake_.Args().empty()) << "rsync was started";
}

TEST_F(EngineThreadsTest, ARunWhoseThreadsCannotStartFailsWithTheReason) {
  // The run's own threads in the order it starts them: the timed flushes of
  // its output, then the two readers of rsync's output.
  struct Case {
    int after;
    std::string thread;
    bool rsyncNeverStarts;
  };
  const std::vector<Case> cases = {
      {0, "log flush", true},
      {1, "rsync stdout reader", false},
      {2, "rsync stderr reader", false},
  };
  fake_.SetScenario("sleep 1000\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    std::filesystem::remove(fake_.bin() + "/args");
    const int64_t pair = LocalPair();
    const int64_t job = NewJob(pair);
    FailThreadStartsForTesting(1, c.after);
    auto run = engine().Run({}, job, pair);
    FailThreadStartsForTesting(0);

    ASSERT_FALSE(run);
    const std::string reason =
        "starting rsync: starting the " + c.thread + " thread: resource temporarily unavailable";
    EXPECT_EQ(run.error().message(), "rsync error: " + reason);
    models::Job stored = GetJob(job);
    EXPECT_EQ(stored.Status, "failed");
    EXPECT_EQ(stored.ErrorCode, "rsync_error");
    EXPECT_EQ(stored.ErrorMessage, reason);
    // (A killed rsync may not have got as far as recording its start.)
    if (c.rsyncNeverStarts) {
      EXPECT_TRUE(fake_.Args().empty());
    }
  }
}

}  // namespace
}  // namespace tidewell::syncengine::testing
