/*
 * Runs real programs through RunCaptured and checks both ways it can end: a result with the two
 * streams and the exit status, or an error for too much output, a stop or a program that cannot be
 * started.
 */
#include "syncengine/captured_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "syncengine/rsync_runner.h"

namespace tidewell::syncengine {
namespace {

TEST(RunCapturedTest, KeepsBothStreamsAndTheExitStatus) {
  auto ran = RunCaptured({}, {"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->out, "out");
  EXPECT_EQ(ran->err, "err");
  EXPECT_EQ(ran->exitCode, 3);
}

TEST(RunCapturedTest, OutputBeyondTheLimitKillsTheProgram) {
  const auto start = std::chrono::steady_clock::now();
  // yes writes without end and sleep would then hold the shell for 30 seconds, so ending within 20
  // shows that the shell was not waited out.
  auto ran = RunCaptured({}, {"sh", "-c", "yes; sleep 30"}, 10000);
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error().message(), ::testing::HasSubstr("sh wrote more than 10000 bytes"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(RunCapturedTest, AStopKillsTheProgram) {
  std::stop_source stop;
  // RunCaptured blocks the test's thread, so the stop has to come from another.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto ran = RunCaptured(stop.get_token(), {"sleep", "30"});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is(kCancelled));
}

TEST(RunCapturedTest, AMissingProgramIsAnError) {
  auto ran = RunCaptured({}, {"tidewell-no-such-program"});
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error().message(), ::testing::HasSubstr("starting tidewell-no-such-program"));
}

}  // namespace
}  // namespace tidewell::syncengine
