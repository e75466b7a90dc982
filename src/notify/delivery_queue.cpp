/*
 * Hands notifications from the threads that push them to one worker, meeting at items_ under mu_.
 * The worker takes an item out, releases the lock while deliver_ runs and then takes it again, so
 * Push never waits for a receiver. Shutdown closes the queue first, then waits, then stops and
 * joins the worker.
 */
#include "notify/delivery_queue.h"

#include <exception>
#include <utility>

#include "common/log.h"
#include "common/thread.h"

namespace tidewell::notify {

DeliveryQueue::DeliveryQueue(std::string name, size_t capacity, Deliver deliver)
    : name_(std::move(name)), capacity_(capacity), deliver_(std::move(deliver)) {}

Result<void> DeliveryQueue::Start() {
  auto thread = StartThread("notify " + name_, [this](const std::stop_token& stop) { Work(stop); });
  if (!thread) return Fail(thread.error());
  thread_ = std::move(*thread);
  return {};
}

DeliveryQueue::~DeliveryQueue() { Shutdown(std::chrono::steady_clock::now()); }

void DeliveryQueue::Push(Notification n) {
  const int64_t jobId = n.job.ID;
  bool closed = false;
  {
    MutexLock lock(mu_);
    closed = closed_;
    if (!closed && items_.size() < capacity_) {
      items_.push_back(std::move(n));
      ready_.notify_one();
      return;
    }
  }
  log::Warn(closed ? "notify: notification dropped at shutdown"
                   : "notify: queue full, notification dropped",
            {{"job_id", jobId}, {"channel", name_}});
}

void DeliveryQueue::Shutdown(std::chrono::steady_clock::time_point deadline) {
  // True when Start failed or was never called, and after an earlier Shutdown has joined the
  // thread.
  if (!thread_.joinable()) return;
  size_t dropped = 0;
  {
    MutexLock lock(mu_);
    closed_ = true;
    // An empty queue is not enough: the last item leaves items_ before its delivery begins, and
    // only busy_ shows that it is still under way.
    lock.WaitUntil(idle_, deadline, [this]() REQUIRES(mu_) { return items_.empty() && !busy_; });
    dropped = items_.size();
    items_.clear();
  }
  // Done with mu_ released: the worker needs it to finish its round, so joining under the lock
  // would hang.
  thread_.request_stop();
  thread_.join();
  if (dropped > 0) {
    log::Warn("notify: deliveries dropped at shutdown", {{"channel", name_}, {"count", dropped}});
  }
}

void DeliveryQueue::DeliverOne(const Notification& n, const std::stop_token& stop) const {
  // A delivery that fails outright (no descriptor left for its network
  // context, no memory) costs this notification, never the thread.
  try {
    deliver_(n, stop);
  } catch (const std::exception& e) {
    log::Warn("notify: delivery failed, notification dropped",
              {{"job_id", n.job.ID}, {"channel", name_}, {"error", e.what()}});
  }
}

void DeliveryQueue::Work(const std::stop_token& stop) {
  MutexLock lock(mu_);
  // Ends only when Shutdown stops it.
  while (lock.Wait(ready_, stop, [this]() REQUIRES(mu_) { return !items_.empty(); })) {
    // Moved out before the unlock, because Push may change the deque during the delivery.
    Notification n = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    lock.Unlock();
    DeliverOne(n, stop);
    lock.Lock();
    busy_ = false;
    if (items_.empty()) idle_.notify_all();
  }
}

}  // namespace tidewell::notify
