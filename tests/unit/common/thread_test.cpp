/*
 * Exercises the starting of joined and detached threads: a normal run, a start that is refused and
 * an exception that leaves the thread's function. The fixture clears simulated refusals after each
 * test and captures the log, where escaped exceptions must appear.
 */
#include "common/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>

#include "support/eventually.h"
#include "support/log_capture.h"

namespace tidewell {
namespace {

using tidewell::testing::Eventually;
using tidewell::testing::LogCapture;

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { FailThreadStartsForTesting(0); }
  LogCapture logs_;
};

TEST_F(ThreadTest, StartedThreadsRunAndAreJoined) {
  std::atomic<int> ran{0};
  {
    // Leaving this scope destroys the handle, which requests the stop the loop waits for and then
    // joins, so `ran` is already 1 when it is read.
    auto joined = StartThread("test", [&](const std::stop_token& stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      ran.fetch_add(1);
    });
    ASSERT_TRUE(joined) << joined.error().message();
  }
  EXPECT_EQ(ran.load(), 1) << "the thread was stopped and joined when its object went";

  std::latch done(1);
  ASSERT_TRUE(StartDetachedThread("test", [&] { done.count_down(); }));
  done.wait();
}

TEST_F(ThreadTest, RefusedStartsAreErrors) {
  // One start goes through, the next two are refused and the fourth works again.
  FailThreadStartsForTesting(2, /*after=*/1);
  bool ran = false;
  // The handle is a temporary and is joined when this statement ends, so a plain bool can be read
  // later without a race.
  ASSERT_TRUE(StartThread("first", [&](const std::stop_token&) { ran = true; }));

  auto refused = StartThread("log flush", [](const std::stop_token&) { FAIL() << "ran"; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "starting the log flush thread: resource temporarily unavailable");
  auto detached = StartDetachedThread("run", [] { FAIL() << "ran"; });
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(),
            "starting the run thread: resource temporarily unavailable");

  EXPECT_TRUE(StartThread("after", [](const std::stop_token&) {})) << "two failures only";
  EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, AnExceptionEndsOnlyItsThreadAndIsLogged) {
  {
    auto joined =
        StartThread("thrower", [](const std::stop_token&) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(joined);
  }
  ASSERT_TRUE(StartDetachedThread("detached thrower", [] { throw 42; }));
  // The detached thread cannot be joined, so its record is waited for. The joined one ended before
  // the other started, which fixes the order of the records.
  ASSERT_TRUE(
      Eventually([&] { return logs_.WithMsg("thread ended by an exception").size() == 2; }));
  auto records = logs_.WithMsg("thread ended by an exception");
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_EQ(records[0]["thread"], "thrower");
  EXPECT_EQ(records[0]["error"], "boom");
  EXPECT_EQ(records[1]["thread"], "detached thrower");
  EXPECT_EQ(records[1]["error"], "unknown exception");
}

}  // namespace
}  // namespace tidewell
