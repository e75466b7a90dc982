// A bounded queue of notifications with one thread that delivers them, in
// order, through one channel (the webhook or the command).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/mutex.h"
#include "notify/payload.h"

namespace tidewell::notify {

class DeliveryQueue {
 public:
  // Delivers one notification; `stop` fires when the shutdown's time is up.
  using Deliver = std::function<void(const Notification&, const std::stop_token& stop)>;

  // `name` ("webhook", "command") names the channel in log records.
  // Deliveries begin once Start has given the queue its thread.
  DeliveryQueue(std::string name, size_t capacity, Deliver deliver);
  // Shutdown with no time left.
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Starts the delivering thread; an error when the system refuses it.
  // Call once. A delivery that throws is dropped with the warning "notify:
  // delivery failed, notification dropped" (job_id, channel, error).
  Result<void> Start();

  // Queues `n` without waiting. A full queue drops it with the warning
  // "notify: queue full, notification dropped" (job_id, channel), a shut
  // one with "notify: notification dropped at shutdown" (job_id, channel).
  void Push(Notification n);

  // Takes no more; lets the thread work until the queue is empty or
  // `deadline` has passed, then stops the delivery in progress, drops what
  // is left (warning "notify: deliveries dropped at shutdown", channel,
  // count) and joins the thread. Later calls do nothing.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  void Work(const std::stop_token& stop);
  void DeliverOne(const Notification& n, const std::stop_token& stop) const;

  const std::string name_;
  const size_t capacity_;
  const Deliver deliver_;
  Mutex mu_;
  std::condition_variable_any ready_;  // an item arrived
  std::condition_variable idle_;       // the thread has nothing left to do
  std::deque<Notification> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool busy_ GUARDED_BY(mu_) = false;
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace tidewell::notify
