/*
 * Checks that the stoppable sleeps return true when their time runs out and false when a stop is
 * requested, whether before the call or during the wait.
 */
#include "common/stop_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace tidewell {
namespace {

using namespace std::chrono_literals;

TEST(StopWaitTest, APassedDeadlineReturnsTrueAndAStopFalse) {
  std::stop_source source;
  EXPECT_TRUE(SleepUntil(source.get_token(), std::chrono::steady_clock::now() - 1s));
  EXPECT_TRUE(SleepFor(source.get_token(), 1ms));
  EXPECT_TRUE(SleepFor(std::stop_token{}, 0ms)) << "a token that can never stop";

  source.request_stop();
  EXPECT_FALSE(SleepFor(source.get_token(), 1h)) << "stopped before the call";
  // A stop outranks the deadline: this one has already passed, yet the result is false.
  EXPECT_FALSE(SleepUntil(source.get_token(), std::chrono::steady_clock::now() - 1s));
}

TEST(StopWaitTest, AStopCutsTheWaitShort) {
  std::stop_source source;
  // Declared after `source`, so it is joined before the `source` it refers to is destroyed.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  EXPECT_FALSE(SleepFor(source.get_token(), 1h));
}

}  // namespace
}  // namespace tidewell
