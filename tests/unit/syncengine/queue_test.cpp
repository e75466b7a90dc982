#include "syncengine/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace tidewell::syncengine {
namespace {

TEST(QueueTest, SecondEnqueueOfPairIsRefusedAndKeepsFirst) {
  Queue q;
  ASSERT_TRUE(q.Enqueue(1, 10, nullptr));
  auto second = q.Enqueue(1, 11, nullptr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(kJobAlreadyRunning));
  EXPECT_EQ(second.error().message(), "job already running for this sync pair");
  EXPECT_EQ(q.GetJobID(1), 10);
  // Another pair is independent.
  EXPECT_TRUE(q.Enqueue(2, 11, nullptr));
  EXPECT_EQ(q.GetJobID(2), 11);
}

TEST(QueueTest, OperationsOnPairWithoutEntryDoNothing) {
  Queue q;
  ASSERT_TRUE(q.Enqueue(1, 10, nullptr));
  q.Dequeue(2);
  EXPECT_FALSE(q.CancelJob(2, 10, true));
  EXPECT_FALSE(q.IsRunning(2));
  EXPECT_EQ(q.GetJobID(2), std::nullopt);
  EXPECT_TRUE(q.IsRunning(1));
}

TEST(QueueTest, DequeueFreesThePair) {
  Queue q;
  ASSERT_TRUE(q.Enqueue(1, 10, nullptr));
  q.Dequeue(1);
  EXPECT_FALSE(q.IsRunning(1));
  EXPECT_TRUE(q.Enqueue(1, 12, nullptr));
  EXPECT_EQ(q.GetJobID(1), 12);
}

TEST(QueueTest, CancelSetsByUserAndCallsOncePerCall) {
  Queue q;
  int calls = 0;
  ASSERT_TRUE(q.Enqueue(1, 10, [&] { ++calls; }));
  EXPECT_EQ(q.ByUser(1), false);
  EXPECT_TRUE(q.CancelJob(1, 10, true));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(q.ByUser(1), true);
  EXPECT_TRUE(q.CancelJob(1, 10, false));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(q.ByUser(1), false);
}

TEST(QueueTest, CancelWithoutCallableDoesNothing) {
  Queue q;
  ASSERT_TRUE(q.Enqueue(1, 10, nullptr));
  EXPECT_FALSE(q.CancelJob(1, 10, true));
  EXPECT_EQ(q.ByUser(1), false);
}

TEST(QueueTest, CancelJobActsOnlyOnMatchingJob) {
  struct Case {
    int64_t jobId;
    bool cancelled;
  };
  for (const Case& c : std::vector<Case>{{10, true}, {9, false}, {11, false}}) {
    Queue q;
    int calls = 0;
    ASSERT_TRUE(q.Enqueue(1, 10, [&] { ++calls; }));
    EXPECT_EQ(q.CancelJob(1, c.jobId, true), c.cancelled) << c.jobId;
    EXPECT_EQ(calls, c.cancelled ? 1 : 0) << c.jobId;
    EXPECT_EQ(q.ByUser(1), c.cancelled) << c.jobId;
  }
}

TEST(QueueTest, ConcurrentEnqueueOfOnePairHasOneWinner) {
  Queue q;
  constexpr int kThreads = 16;
  std::atomic<int> wins{0};
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (q.Enqueue(7, 100 + i, nullptr)) wins.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(wins.load(), 1);
  EXPECT_TRUE(q.IsRunning(7));
}

}  // namespace
}  // namespace tidewell::syncengine
