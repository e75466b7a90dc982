#include "syncengine/eventbus.h"

#include <map>
#include <set>
#include <utility>

#include "common/log.h"

namespace tidewell::syncengine {

Json Event::ToJson() const {
  Json j = Json::object();
  j["Type"] = Type;
  j["JobID"] = JobID;
  j["Key"] = Key;
  j["Value"] = Value;
  j["Line"] = Line;
  j["Stream"] = Stream;
  return j;
}

std::string Event::ToJsonText() const { return DumpJson(ToJson()); }

Event StatusEvent(int64_t jobId, std::string status, std::string line) {
  return Event{.Type = "status",
               .JobID = jobId,
               .Key = "status",
               .Value = std::move(status),
               .Line = std::move(line),
               .Stream = {}};
}

Event LogEvent(int64_t jobId, std::string stream, std::string line) {
  return Event{.Type = "log",
               .JobID = jobId,
               .Key = {},
               .Value = {},
               .Line = std::move(line),
               .Stream = std::move(stream)};
}

// ---- EventQueue ----

EventQueue::EventQueue(size_t capacity) : capacity_(capacity) {}

bool EventQueue::TryPush(const Event& event) {
  {
    MutexLock lock(mu_);
    if (closed_) return false;
    if (events_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    events_.push_back(event);
  }
  ready_.notify_one();
  Notify();
  return true;
}

uint64_t EventQueue::Dropped() const {
  MutexLock lock(mu_);
  return dropped_;
}

void EventQueue::Close() {
  {
    MutexLock lock(mu_);
    // A second Close stops here, so the callback gets one closing call.
    if (closed_) return;
    closed_ = true;
  }
  ready_.notify_all();
  Notify();
}

std::optional<Event> EventQueue::Pop() {
  MutexLock lock(mu_);
  lock.Wait(ready_, [this]() REQUIRES(mu_) { return !events_.empty() || closed_; });
  // Waking with nothing queued means the queue is closed; events queued before the close come out
  // first.
  if (events_.empty()) return std::nullopt;
  Event ev = std::move(events_.front());
  events_.pop_front();
  return ev;
}

PopStatus EventQueue::TryPop(Event& out) {
  MutexLock lock(mu_);
  if (!events_.empty()) {
    out = std::move(events_.front());
    events_.pop_front();
    return PopStatus::kEvent;
  }
  // Reached only when empty: a closed queue holding two events gives kEvent, kEvent, then kClosed.
  return closed_ ? PopStatus::kClosed : PopStatus::kEmpty;
}

// The new callback is not called for events already queued, so the reader must drain once after
// installing it.
void EventQueue::SetNotify(std::function<void()> notify) {
  // Taking notify_mu_ waits for a running callback to return, so after this
  // the old callback is never entered again.
  std::function<void()> old;
  {
    MutexLock lock(notify_mu_);
    // The old callback is destroyed after the lock is released, since `old` is declared outside
    // this block.
    old = std::exchange(notify_, std::move(notify));
  }
}

void EventQueue::Notify() {
  // Held during the call, so a slow callback delays other publishers to this queue as well.
  MutexLock lock(notify_mu_);
  if (notify_) notify_();
}

// ---- Subscription ----

Subscription::Subscription(std::shared_ptr<EventQueue> queue, std::function<void()> unsubscribe)
    : queue_(std::move(queue)), unsubscribe_(std::move(unsubscribe)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : queue_(std::move(other.queue_)), unsubscribe_(std::move(other.unsubscribe_)) {
  // A moved-from std::function has an unspecified value; clearing it keeps the destructor of
  // `other` from ending the subscription just moved.
  other.unsubscribe_ = nullptr;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Unsubscribe();
    queue_ = std::move(other.queue_);
    unsubscribe_ = std::exchange(other.unsubscribe_, nullptr);
  }
  return *this;
}

Subscription::~Subscription() { Unsubscribe(); }

void Subscription::Unsubscribe() {
  // Removed first, so the Close made by the callable below no longer reaches the reader's
  // callback.
  if (queue_) queue_->SetNotify(nullptr);
  // Emptied before the call, so a repeat finds nothing to do. queue_ stays, and events already in
  // it can still be read.
  if (auto fn = std::exchange(unsubscribe_, nullptr)) fn();
}

// ---- EventBus ----

using QueuePtr = std::shared_ptr<EventQueue>;

namespace {

// A slow subscriber's drops are logged once, when its subscription ends,
// rather than once per event: a reader that fell behind would otherwise
// flood the log with a record for every line of output it missed.
void ReportJobDrops(const EventQueue& q, int64_t jobId) {
  if (uint64_t n = q.Dropped(); n > 0) {
    log::Warn("job event subscriber buffer full, dropping event",
              {{"job_id", jobId}, {"count", n}});
  }
}

void ReportGlobalDrops(const EventQueue& q) {
  if (uint64_t n = q.Dropped(); n > 0) {
    log::Warn("global event subscriber buffer full, dropping event", {{"count", n}});
  }
}

}  // namespace

struct EventBus::State {
  explicit State(size_t size) : bufferSize(size) {}

  const size_t bufferSize;
  // Guards subscribers and globalSubscribers. Publishers share it, so
  // several publish at once; (un)subscribing and closing take it alone, so a
  // queue is never closed while a publisher is offering to it.
  SharedMutex mu;
  // A job has an entry only while it has subscribers.
  std::map<int64_t, std::set<QueuePtr>> subscribers GUARDED_BY(mu);
  std::set<QueuePtr> globalSubscribers GUARDED_BY(mu);

  // The hand-off queue of global events. While global subscribers exist,
  // events pass straight through under globalMu (which keeps one publication
  // order for all of them); while none exists they wait here.
  Mutex globalMu ACQUIRED_AFTER(mu);
  std::deque<Event> global GUARDED_BY(globalMu);

  void DistributeGlobal(const Event& event) REQUIRES_SHARED(mu) EXCLUDES(globalMu);
};

void EventBus::State::DistributeGlobal(const Event& event) {
  MutexLock lock(globalMu);
  if (globalSubscribers.empty()) {
    if (global.size() >= bufferSize) {
      log::Warn("global event bus full, dropping event", {{"type", event.Type}});
      return;
    }
    global.push_back(event);
    return;
  }
  for (const QueuePtr& q : globalSubscribers) q->TryPush(event);
}

EventBus::EventBus(size_t bufferSize) : state_(std::make_shared<State>(bufferSize)) {}

EventBus::~EventBus() = default;

Subscription EventBus::Subscribe(int64_t jobId) {
  auto queue = std::make_shared<EventQueue>(state_->bufferSize);
  {
    WriterLock lock(state_->mu);
    state_->subscribers[jobId].insert(queue);
  }
  std::weak_ptr<State> weak = state_;
  std::weak_ptr<EventQueue> weakQueue = queue;
  return Subscription(queue, [weak, weakQueue, jobId] {
    auto state = weak.lock();
    auto q = weakQueue.lock();
    if (!state || !q) return;
    WriterLock lock(state->mu);
    auto it = state->subscribers.find(jobId);
    if (it == state->subscribers.end() || it->second.erase(q) == 0) return;
    if (it->second.empty()) state->subscribers.erase(it);
    q->Close();
    ReportJobDrops(*q, jobId);
  });
}

Subscription EventBus::SubscribeGlobal() {
  auto queue = std::make_shared<EventQueue>(state_->bufferSize);
  {
    WriterLock lock(state_->mu);
    MutexLock globalLock(state_->globalMu);
    if (state_->globalSubscribers.empty()) {
      // The first listener takes over what waited while nobody listened.
      // Both queues have the same capacity, so everything fits.
      for (const Event& ev : state_->global) queue->TryPush(ev);
      state_->global.clear();
    }
    state_->globalSubscribers.insert(queue);
  }
  std::weak_ptr<State> weak = state_;
  std::weak_ptr<EventQueue> weakQueue = queue;
  return Subscription(queue, [weak, weakQueue] {
    auto state = weak.lock();
    auto q = weakQueue.lock();
    if (!state || !q) return;
    WriterLock lock(state->mu);
    MutexLock globalLock(state->globalMu);
    if (state->globalSubscribers.erase(q) == 0) return;
    q->Close();
    ReportGlobalDrops(*q);
  });
}

void EventBus::Publish(const Event& event) {
  ReaderLock lock(state_->mu);
  if (auto it = state_->subscribers.find(event.JobID); it != state_->subscribers.end()) {
    for (const QueuePtr& q : it->second) q->TryPush(event);
  }
  state_->DistributeGlobal(event);
}

void EventBus::CloseJobChannels(int64_t jobId) {
  WriterLock lock(state_->mu);
  auto it = state_->subscribers.find(jobId);
  if (it == state_->subscribers.end()) return;
  for (const QueuePtr& q : it->second) {
    q->Close();
    ReportJobDrops(*q, jobId);
  }
  state_->subscribers.erase(it);
}

}  // namespace tidewell::syncengine
