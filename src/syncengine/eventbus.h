// Job events and the bus that carries them from running jobs to listeners.
//
// A listener subscribes to one job (Subscribe) or to every job
// (SubscribeGlobal) and reads its own bounded queue. Publishing never waits:
// an event that finds a listener's queue full is dropped for that listener
// and a warning is logged.
//
// Reading a subscription, blocking (tests, plain threads):
//
//   Subscription sub = bus.Subscribe(jobId);
//   while (std::optional<Event> ev = sub.Pop()) Handle(*ev);   // ends on close
//
// Reading it without holding a thread (a coroutine): set the notification
// callback first, then drain with TryPop and wait for a wake-up only when the
// queue was empty. The callback runs on the publisher's thread for every
// pushed event and once when the queue closes; it must only raise a wake-up
// that resumes the reader, and it owns what it touches (a shared signal, not
// references to the reader's frame), for example:
//
//   auto signal = std::make_shared<Signal>();  // a wake-up and a flag
//   sub.SetNotify([signal] {
//     if (!signal->raised.exchange(true)) signal->wake.Notify();
//   });
//   for (;;) {
//     signal->raised.store(false);             // before draining: none is missed
//     Event ev;
//     PopStatus got;
//     while ((got = sub.TryPop(ev)) == PopStatus::kEvent) Write(ev);
//     if (got == PopStatus::kClosed) co_return;
//     co_await WaitFor(signal->wake, 30s);     // woken, or keep-alive due
//   }
//
// Unsubscribe (also done by ~Subscription) clears the callback first and
// returns only when no call of it is still running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/mutex.h"

namespace tidewell::syncengine {

// One message of the bus. "status" events carry Key "status" and the new
// status in Value (Line explains a "failed" or "cancelled" outcome); "log"
// events carry one output entry in Line and its Stream ("stdout"/"stderr").
struct Event {
  std::string Type;
  int64_t JobID = 0;
  std::string Key;
  std::string Value;
  std::string Line;
  std::string Stream;

  // {"Type":..,"JobID":..,"Key":..,"Value":..,"Line":..,"Stream":..}: all six
  // members, always, in this order.
  Json ToJson() const;
  // Compact text of ToJson(); bytes that are not valid UTF-8 become U+FFFD.
  std::string ToJsonText() const;

  bool operator==(const Event&) const = default;
};

Event StatusEvent(int64_t jobId, std::string status, std::string line = {});
Event LogEvent(int64_t jobId, std::string stream, std::string line);

enum class PopStatus { kEvent, kEmpty, kClosed };

// A bounded first-in-first-out queue of events with a closed state. The bus
// pushes and closes; one subscriber reads. Thread-safe.
class EventQueue {
 public:
  explicit EventQueue(size_t capacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Appends without waiting; false when the queue is full (the event is
  // counted as dropped) or closed.
  bool TryPush(const Event& event);
  // The events dropped because the queue was full, so far.
  uint64_t Dropped() const;
  // Marks the end: readers get what is queued, then kClosed / nullopt.
  // Closing twice is harmless.
  void Close();

  // Waits for the next event; nullopt once the queue is closed and drained.
  std::optional<Event> Pop();
  // Takes the next event into `out` if there is one.
  PopStatus TryPop(Event& out);
  // Installs (or, with an empty function, removes) the callback that runs
  // after every successful push and after Close. Returns only when no call of
  // the previous callback is running any more. The callback may call TryPop
  // but must not call SetNotify.
  void SetNotify(std::function<void()> notify);

 private:
  void Notify() EXCLUDES(mu_);

  const size_t capacity_;
  mutable Mutex mu_;
  std::condition_variable ready_;
  std::deque<Event> events_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  uint64_t dropped_ GUARDED_BY(mu_) = 0;

  Mutex notify_mu_;
  std::function<void()> notify_ GUARDED_BY(notify_mu_);
};

// The receiving side of one subscription. Move-only; unsubscribes when
// destroyed.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<EventQueue> queue, std::function<void()> unsubscribe);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  std::optional<Event> Pop() { return queue_->Pop(); }
  PopStatus TryPop(Event& out) { return queue_->TryPop(out); }
  void SetNotify(std::function<void()> notify) { queue_->SetNotify(std::move(notify)); }

  // Removes the subscription from the bus and closes its queue, after
  // removing the notification callback. Calling it again does nothing.
  void Unsubscribe();

 private:
  std::shared_ptr<EventQueue> queue_;
  std::function<void()> unsubscribe_;
};

// Publishes events to job and global subscribers. Events published while no
// global subscriber exists are kept (up to the buffer size) and handed to the
// next global subscriber first, oldest first.
class EventBus {
 public:
  explicit EventBus(size_t bufferSize);
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;
  ~EventBus();

  // A queue for the events of `jobId` published from now on.
  Subscription Subscribe(int64_t jobId);
  // A queue for the events of every job.
  Subscription SubscribeGlobal();
  // Offers the event to the job's subscribers and to the global ones. Never
  // blocks; full queues lose the event. A subscriber's losses are logged
  // once, when its subscription ends, as a WARN record with their `count`.
  void Publish(const Event& event);
  // Ends every subscription of the job; their readers drain and then see the
  // end. Later events of the job reach global subscribers only.
  void CloseJobChannels(int64_t jobId);

  struct State;

 private:
  // Shared with the unsubscribe callables, which may outlive the bus.
  std::shared_ptr<State> state_;
};

}  // namespace tidewell::syncengine
