#include "syncengine/eventbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace tidewell::syncengine {
namespace {

using testing::LogCapture;

Event Log(int64_t job, int n) { return LogEvent(job, "stdout", "line " + std::to_string(n)); }

// Everything queued right now, without waiting.
std::vector<Event> Drain(Subscription& sub) {
  std::vector<Event> out;
  Event ev;
  while (sub.TryPop(ev) == PopStatus::kEvent) out.push_back(ev);
  return out;
}

TEST(EventJsonTest, Forms) {
  struct Case {
    Event event;
    std::string json;
  };
  const std::vector<Case> cases = {
      {StatusEvent(42, "running"),
       R"({"Type":"status","JobID":42,"Key":"status","Value":"running","Line":"","Stream":""})"},
      {StatusEvent(7, "failed", "boom"),
       R"({"Type":"status","JobID":7,"Key":"status","Value":"failed","Line":"boom","Stream":""})"},
      {LogEvent(3, "stderr", "a\nb\r\"c\""),
       R"({"Type":"log","JobID":3,"Key":"","Value":"","Line":"a\nb\r\"c\"","Stream":"stderr"})"},
      {LogEvent(-1, "stdout", std::string("ok \xff\xfe end")),
       "{\"Type\":\"log\",\"JobID\":-1,\"Key\":\"\",\"Value\":\"\",\"Line\":\"ok "
       "\xEF\xBF\xBD\xEF\xBF\xBD end\",\"Stream\":\"stdout\"}"},
      {Event{}, R"({"Type":"","JobID":0,"Key":"","Value":"","Line":"","Stream":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.ToJsonText(), c.json);
}

TEST(EventQueueTest, PopDrainsThenEndsAfterClose) {
  EventQueue q(3);
  EXPECT_TRUE(q.TryPush(Log(1, 1)));
  EXPECT_TRUE(q.TryPush(Log(1, 2)));
  q.Close();
  q.Close();
  EXPECT_FALSE(q.TryPush(Log(1, 3)));
  EXPECT_EQ(q.Pop(), Log(1, 1));
  EXPECT_EQ(q.Pop(), Log(1, 2));
  EXPECT_EQ(q.Pop(), std::nullopt);
  Event ev;
  EXPECT_EQ(q.TryPop(ev), PopStatus::kClosed);
}

TEST(EventQueueTest, PopWaitsForPushFromAnotherThread) {
  EventQueue q(1);
  std::jthread producer([&] { q.TryPush(Log(1, 1)); });
  EXPECT_EQ(q.Pop(), Log(1, 1));
}

TEST(EventQueueTest, NotifyFiresOnPushAndCloseUntilRemoved) {
  EventQueue q(1);
  std::atomic<int> calls{0};
  std::vector<PopStatus> seen;
  q.SetNotify([&] {
    ++calls;
    Event ev;
    seen.push_back(q.TryPop(ev));  // the callback may read the queue
  });
  Event ev;
  EXPECT_EQ(q.TryPop(ev), PopStatus::kEmpty);
  EXPECT_TRUE(q.TryPush(Log(1, 1)));
  EXPECT_TRUE(q.TryPush(Log(1, 2)));  // the callback emptied the queue, so this fits
  q.Close();
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(seen,
            (std::vector<PopStatus>{PopStatus::kEvent, PopStatus::kEvent, PopStatus::kClosed}));
  q.SetNotify(nullptr);
  q.Close();
  EXPECT_EQ(calls.load(), 3);
}

TEST(EventBusTest, JobSubscriberKeeps200InOrderThenDropsWithWarning) {
  LogCapture logs;
  EventBus bus(200);
  Subscription sub = bus.Subscribe(5);
  for (int i = 0; i < 203; ++i) bus.Publish(Log(5, i));
  std::vector<Event> got = Drain(sub);
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], Log(5, i));
  EXPECT_TRUE(logs.WithMsg("job event subscriber buffer full, dropping event").empty())
      << "the drops are told once, when the subscription ends";
  sub.Unsubscribe();
  auto warnings = logs.WithMsg("job event subscriber buffer full, dropping event");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["job_id"], 5);
  EXPECT_EQ(warnings[0]["count"], 3);
}

TEST(EventBusTest, ASlowSubscribersDropsAreLoggedOnceWhenItsChannelsClose) {
  LogCapture logs;
  EventBus bus(10);
  Subscription slow = bus.Subscribe(8);
  Subscription keeping = bus.Subscribe(8);
  for (int i = 0; i < 500; ++i) {
    bus.Publish(Log(8, i));
    Event ev;
    while (keeping.TryPop(ev) == PopStatus::kEvent) {
    }
  }
  bus.CloseJobChannels(8);
  auto warnings = logs.WithMsg("job event subscriber buffer full, dropping event");
  ASSERT_EQ(warnings.size(), 1u) << "only the slow subscriber lost events";
  EXPECT_EQ(warnings[0]["count"], 490);
  slow.Unsubscribe();
  EXPECT_EQ(logs.WithMsg("job event subscriber buffer full, dropping event").size(), 1u);
}

TEST(EventBusTest, JobSubscriberSeesOnlyLaterEventsOfItsJob) {
  EventBus bus(10);
  bus.Publish(Log(1, 0));
  Subscription sub = bus.Subscribe(1);
  bus.Publish(Log(2, 1));
  bus.Publish(Log(1, 2));
  bus.Publish(StatusEvent(1, "success"));
  EXPECT_EQ(Drain(sub), (std::vector<Event>{Log(1, 2), StatusEvent(1, "success")}));
}

TEST(EventBusTest, CloseJobChannelsDrainsThenEnds) {
  EventBus bus(10);
  Subscription a = bus.Subscribe(1);
  Subscription b = bus.Subscribe(1);
  Subscription other = bus.Subscribe(2);
  Subscription global = bus.SubscribeGlobal();
  bus.Publish(Log(1, 1));
  bus.CloseJobChannels(1);
  bus.Publish(Log(1, 2));
  for (Subscription* s : {&a, &b}) {
    EXPECT_EQ(s->Pop(), Log(1, 1));
    EXPECT_EQ(s->Pop(), std::nullopt);
    s->Unsubscribe();  // already closed by the bus: harmless
    s->Unsubscribe();
  }
  Event ev;
  EXPECT_EQ(other.TryPop(ev), PopStatus::kEmpty);
  EXPECT_EQ(Drain(global), (std::vector<Event>{Log(1, 1), Log(1, 2)}));

  // A fresh subscription for the same job starts a new set.
  Subscription again = bus.Subscribe(1);
  bus.Publish(Log(1, 3));
  EXPECT_EQ(Drain(again), (std::vector<Event>{Log(1, 3)}));
}

TEST(EventBusTest, UnsubscribeEndsOnlyThatSubscription) {
  EventBus bus(10);
  Subscription a = bus.Subscribe(1);
  Subscription b = bus.Subscribe(1);
  a.Unsubscribe();
  a.Unsubscribe();
  bus.Publish(Log(1, 1));
  Event ev;
  EXPECT_EQ(a.TryPop(ev), PopStatus::kClosed);
  EXPECT_EQ(Drain(b), (std::vector<Event>{Log(1, 1)}));
}

TEST(EventBusTest, TwoGlobalSubscribersGetEveryEventInOrder) {
  EventBus bus(200);
  Subscription g1 = bus.SubscribeGlobal();
  Subscription g2 = bus.SubscribeGlobal();
  std::vector<Event> published;
  for (int i = 0; i < 50; ++i) published.push_back(Log(i % 3, i));
  for (const Event& e : published) bus.Publish(e);
  EXPECT_EQ(Drain(g1), published);
  EXPECT_EQ(Drain(g2), published);
}

TEST(EventBusTest, GlobalEventsWaitForFirstGlobalSubscriber) {
  LogCapture logs;
  EventBus bus(200);
  for (int i = 0; i < 205; ++i) bus.Publish(Log(i, i));
  auto full = logs.WithMsg("global event bus full, dropping event");
  ASSERT_EQ(full.size(), 5u);
  EXPECT_EQ(full[0]["type"], "log");

  Subscription late = bus.SubscribeGlobal();
  bus.Publish(StatusEvent(1, "running"));  // does not fit behind the stored 200
  std::vector<Event> got = Drain(late);
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], Log(i, i));

  // The stored events went to the first subscriber only.
  Subscription second = bus.SubscribeGlobal();
  bus.Publish(StatusEvent(2, "success"));
  EXPECT_EQ(Drain(second), (std::vector<Event>{StatusEvent(2, "success")}));
  EXPECT_EQ(Drain(late), (std::vector<Event>{StatusEvent(2, "success")}));
  late.Unsubscribe();
  second.Unsubscribe();
  auto dropped = logs.WithMsg("global event subscriber buffer full, dropping event");
  ASSERT_EQ(dropped.size(), 1u) << "only the first subscriber lost one";
  EXPECT_EQ(dropped[0]["count"], 1);
}

TEST(EventBusTest, UnsubscribedGlobalGetsNothingMore) {
  EventBus bus(10);
  Subscription g = bus.SubscribeGlobal();
  bus.Publish(Log(1, 1));
  g.Unsubscribe();
  bus.Publish(Log(1, 2));
  g.Unsubscribe();
  EXPECT_EQ(g.Pop(), Log(1, 1));
  EXPECT_EQ(g.Pop(), std::nullopt);
  // With no global subscriber left, events are kept for the next one again.
  Subscription next = bus.SubscribeGlobal();
  EXPECT_EQ(Drain(next), (std::vector<Event>{Log(1, 2)}));
}

TEST(EventBusTest, UnsubscribeRemovesNotifyBeforeClosing) {
  EventBus bus(10);
  Subscription sub = bus.Subscribe(1);
  std::atomic<int> calls{0};
  sub.SetNotify([&] { ++calls; });
  bus.Publish(Log(1, 1));
  sub.Unsubscribe();
  bus.Publish(Log(1, 2));
  EXPECT_EQ(calls.load(), 1);
}

TEST(EventBusTest, ClosingNotifiesAsyncReader) {
  EventBus bus(10);
  Subscription sub = bus.Subscribe(1);
  std::vector<PopStatus> seen;
  sub.SetNotify([&] {
    Event ev;
    seen.push_back(sub.TryPop(ev));
  });
  bus.Publish(Log(1, 1));
  bus.CloseJobChannels(1);
  EXPECT_EQ(seen, (std::vector<PopStatus>{PopStatus::kEvent, PopStatus::kClosed}));
}

TEST(EventBusTest, SubscriptionOutlivingBusIsSafe) {
  Subscription sub;
  {
    EventBus bus(10);
    sub = bus.Subscribe(1);
    bus.Publish(Log(1, 1));
  }
  EXPECT_EQ(sub.Pop(), Log(1, 1));
  sub.Unsubscribe();
}

TEST(EventBusTest, ConcurrentPublishersAndSubscribers) {
  EventBus bus(200);
  Subscription global = bus.SubscribeGlobal();
  std::atomic<bool> stop{false};
  std::jthread churn([&] {
    while (!stop) {
      Subscription s = bus.Subscribe(1);
      bus.CloseJobChannels(1);
      while (s.Pop()) {
      }
    }
  });
  {
    std::vector<std::jthread> publishers;
    for (int p = 0; p < 4; ++p) {
      publishers.emplace_back([&, p] {
        for (int i = 0; i < 40; ++i) bus.Publish(Log(1, p * 100 + i));
      });
    }
  }
  stop = true;
  EXPECT_EQ(Drain(global).size(), 160u);
}

}  // namespace
}  // namespace tidewell::syncengine
