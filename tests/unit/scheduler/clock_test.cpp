/*
 * Checks that WaitUntil returns true for a deadline reached and false for a stop, and which
 * defaults SchedulerOptions has.
 */
#include "scheduler/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "scheduler/scheduler.h"

namespace tidewell::scheduler {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, WaitEndsAtAPassedDeadline) {
  Clock& clock = SystemClock();
  // No stop is ever requested here, so only the deadline can end the wait.
  std::stop_source never;
  EXPECT_TRUE(clock.WaitUntil(never.get_token(), clock.SteadyNow() - 1s));
}

TEST(SystemClock, StopInterruptsAWaitForADistantDeadline) {
  Clock& clock = SystemClock();
  std::stop_source stop;
  // The stop may come before or during the wait; both must give false.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(clock.WaitUntil(stop.get_token(), clock.SteadyNow() + 24h));
  stopper.join();
  // Already stopped: no wait at all.
  EXPECT_FALSE(clock.WaitUntil(stop.get_token(), clock.SteadyNow() + 24h));
}

TEST(SchedulerOptions, DefaultToTheSystemClockAMinuteAndADay) {
  SchedulerOptions options;
  EXPECT_EQ(options.TickInterval, 60s);
  EXPECT_EQ(options.CleanupInterval, 24h);
  EXPECT_EQ(options.clock, nullptr);
}

}  // namespace
}  // namespace tidewell::scheduler
