/*
 * Checks what a channel's delivery queue does when one delivery throws and when its thread cannot
 * be started. The tests give the queue a lambda in place of a real channel and push notifications
 * that carry nothing but a job id. They shut the queue down before reading what the deliveries
 * left behind, so the results no longer change.
 */
#include "notify/delivery_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/thread.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tidewell::notify {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using tidewell::testing::Eventually;
using tidewell::testing::LogCapture;

Notification ForJob(int64_t id) {
  Notification n;
  n.job.ID = id;
  return n;
}

// A delivery that throws (the network context could not be made: no
// descriptor left) drops that notification with a warning; the thread
// delivers the next ones.
TEST(DeliveryQueueTest, ADeliveryThatThrowsIsDroppedWithAWarning) {
  LogCapture logs;
  // Declared before the queue, so the mutex and the vector outlive the thread whose lambda uses
  // them.
  std::mutex mu;
  std::vector<int64_t> delivered;
  DeliveryQueue queue("webhook", 10, [&](const Notification& n, const std::stop_token&) {
    if (n.job.ID == 1) {
      throw std::system_error(std::make_error_code(std::errc::too_many_files_open), "epoll");
    }
    std::lock_guard lock(mu);
    delivered.push_back(n.job.ID);
  });
  ASSERT_TRUE(queue.Start());
  queue.Push(ForJob(1));
  queue.Push(ForJob(2));
  queue.Shutdown(std::chrono::steady_clock::now() + 5s);

  {
    std::lock_guard lock(mu);
    EXPECT_THAT(delivered, ElementsAre(2));
  }
  auto dropped = logs.WithMsg("notify: delivery failed, notification dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["level"], "WARN");
  EXPECT_EQ(dropped[0]["job_id"], 1);
  EXPECT_EQ(dropped[0]["channel"], "webhook");
  EXPECT_THAT(dropped[0]["error"].get<std::string>(), ::testing::HasSubstr("epoll"));
  // This message would mean the exception had escaped the delivery loop and ended the thread.
  EXPECT_TRUE(logs.WithMsg("thread ended by an exception").empty());
}

TEST(DeliveryQueueTest, AThreadTheSystemRefusesIsAnError) {
  FailThreadStartsForTesting(1);
  DeliveryQueue queue("command", 10, [](const Notification&, const std::stop_token&) {});
  auto started = queue.Start();
  // Resets the process-wide hook, so thread starts in later tests succeed again.
  FailThreadStartsForTesting(0);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "starting the notify command thread: resource temporarily unavailable");
  // Without a thread, Push and Shutdown must still return; the deadline has already been reached,
  // so there is nothing to wait for.
  queue.Push(ForJob(1));
  queue.Shutdown(std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace tidewell::notify
