/*
 * Slows and refuses repeated sign-in failures, counted per address and per user name within a time
 * window. Begin either refuses an attempt or reserves a pending slot under both keys; the caller
 * then reports Failed or Succeeded, and destroying an unreported Attempt only gives the slots
 * back. Failures of an address lead to refusal, those of a user name to a growing delay. Both
 * tables are used under mu_, and an admitted Attempt points to its throttle, which must outlive
 * it.
 */
#include "auth/login_throttle.h"

#include <algorithm>

namespace tidewell::auth {
namespace {

// 250 ms, 500 ms, 1 s, ... doubling up to the cap, for the failures of a
// user name beyond the free ones (0 for the first one beyond).
LoginThrottle::Clock::duration DelayFor(int beyond) {
  auto delay = LoginThrottle::kFirstDelay;
  for (int i = 0; i < beyond && delay < LoginThrottle::kMaxDelay; ++i) delay *= 2;
  return std::min(delay, LoginThrottle::kMaxDelay);
}

}  // namespace

LoginThrottle::Attempt::~Attempt() { Release(); }

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      address_(std::move(other.address_)),
      username_(std::move(other.username_)),
      refused_(other.refused_),
      retryAfter_(other.retryAfter_),
      delay_(other.delay_) {}

LoginThrottle::Attempt& LoginThrottle::Attempt::operator=(Attempt&& other) noexcept {
  if (this != &other) {
    // The slots held so far go back first, or their pending counts would stay raised.
    Release();
    throttle_ = std::exchange(other.throttle_, nullptr);
    address_ = std::move(other.address_);
    username_ = std::move(other.username_);
    refused_ = other.refused_;
    retryAfter_ = other.retryAfter_;
    delay_ = other.delay_;
  }
  return *this;
}

void LoginThrottle::Attempt::Release() {
  // Clearing the pointer makes a second call do nothing, so the destructor gives nothing back
  // twice after Failed or Succeeded.
  LoginThrottle* t = std::exchange(throttle_, nullptr);
  if (t == nullptr) return;
  MutexLock lock(t->mu_);
  Unpend(t->addresses_, address_);
  Unpend(t->usernames_, username_);
}

LoginThrottle::Engaged LoginThrottle::Attempt::Failed(Clock::time_point now) {
  Engaged e;
  LoginThrottle* t = throttle_;
  if (t == nullptr) return e;
  {
    MutexLock lock(t->mu_);
    // A failure opens a new window when there is none or it passed.
    auto count = [now](Key& key) {
      // Pending carries over into the new window because running attempts still hold slots on this
      // key.
      if (FailuresIn(key, now) == 0) key = Key{now, 0, key.pending, {}};
      // True only for the failure that reaches the limit, not for those after it.
      return ++key.failures == kFreeFailures;
    };
    e.address = count(Find(t->addresses_, address_, now));
    Key& user = Find(t->usernames_, username_, now);
    e.username = count(user);
    auto source = std::ranges::find(user.sources, address_, &std::pair<std::string, int>::first);
    if (source != user.sources.end()) {
      ++source->second;
    } else if (user.sources.size() < static_cast<size_t>(kFreeFailures)) {
      user.sources.emplace_back(address_, 1);
    }
    if (e.username) {
      auto sources = user.sources;
      // The addresses with the most failures on this name come first; ties keep the order in which
      // they were recorded.
      std::ranges::stable_sort(sources, std::greater<>{}, &std::pair<std::string, int>::second);
      for (auto& [address, failures] : sources) e.addresses.push_back(std::move(address));
    } else if (e.address) {
      e.addresses.push_back(address_);
    }
  }
  // Release locks mu_ itself, so the block above has to end first.
  Release();
  return e;
}

void LoginThrottle::Attempt::Succeeded() {
  LoginThrottle* t = throttle_;
  if (t == nullptr) return;
  {
    MutexLock lock(t->mu_);
    auto it = t->usernames_.find(username_);
    // Only the user name is forgiven. The address keeps its failures, so one good sign-in does not
    // clear its failures on other names.
    if (it != t->usernames_.end()) it->second = Key{it->second.start, 0, it->second.pending, {}};
  }
  Release();
}

// The window runs from key.start and later failures do not extend it. A count past its window
// reads as zero without being cleared.
int LoginThrottle::FailuresIn(const Key& key, Clock::time_point now) {
  return key.failures > 0 && now - key.start < kWindow ? key.failures : 0;
}

LoginThrottle::Key& LoginThrottle::Find(Table& table, std::string_view name,
                                        Clock::time_point now) {
  auto it = table.find(std::string(name));
  if (it != table.end()) return it->second;
  MakeRoom(table, now);
  return table.emplace(std::string(name), Key{now, 0, 0, {}}).first->second;
}

void LoginThrottle::Unpend(Table& table, const std::string& name) {
  auto it = table.find(name);
  if (it == table.end()) return;
  // A key with failures outlives its last attempt, since it is their only record.
  if (--it->second.pending <= 0 && it->second.failures == 0) table.erase(it);
}

void LoginThrottle::MakeRoom(Table& table, Clock::time_point now) {
  if (table.size() < kMaxKeys) return;
  // Keys with attempts in progress stay: those attempts still count.
  std::erase_if(table, [now](const auto& entry) {
    return entry.second.pending == 0 && FailuresIn(entry.second, now) == 0;
  });
  if (table.size() < kMaxKeys) return;
  // Forget the oldest tenth at once, so that a full table costs one pass
  // per thousand new keys rather than one per key.
  std::vector<Clock::time_point> starts;
  starts.reserve(table.size());
  for (const auto& [name, key] : table) {
    if (key.pending == 0) starts.push_back(key.start);
  }
  if (starts.empty()) return;
  // With 25 idle keys the index is 2, so the third oldest start is the cutoff and three keys go,
  // or more when starts are equal.
  auto cut = starts.begin() + static_cast<std::ptrdiff_t>(starts.size() / 10);
  std::nth_element(starts.begin(), cut, starts.end());
  const Clock::time_point cutoff = *cut;
  std::erase_if(table, [cutoff](const auto& entry) {
    return entry.second.pending == 0 && entry.second.start <= cutoff;
  });
}

LoginThrottle::Attempt LoginThrottle::Begin(std::string_view address, std::string_view username,
                                            Clock::time_point now) {
  Attempt a;
  MutexLock lock(mu_);
  auto addr = addresses_.find(std::string(address));
  const int failures = addr == addresses_.end() ? 0 : FailuresIn(addr->second, now);
  const int addrPending = addr == addresses_.end() ? 0 : addr->second.pending;
  if (failures >= kFreeFailures) {
    a.refused_ = true;
    a.retryAfter_ = addr->second.start + kWindow - now;
    return a;
  }
  auto user = usernames_.find(std::string(username));
  const int userFailures = user == usernames_.end() ? 0 : FailuresIn(user->second, now);
  const int userPending = user == usernames_.end() ? 0 : user->second.pending;
  // Pending attempts count as failures to come, so parallel requests get no more tries than
  // sequential ones. If kFreeFailures were 5, 3 failures and 2 pending would refuse the next.
  if (failures + addrPending >= kFreeFailures || addrPending >= kMaxPendingPerAddress ||
      userPending >= kMaxPendingPerUsername) {
    a.refused_ = true;
    a.retryAfter_ = kBusyRetry;
    return a;
  }
  if (userFailures >= kFreeFailures) a.delay_ = DelayFor(userFailures - kFreeFailures);
  // The slots are taken under the same lock as the checks, so two threads cannot both pass on the
  // last free one.
  ++Find(addresses_, address, now).pending;
  ++Find(usernames_, username, now).pending;
  a.throttle_ = this;
  a.address_ = std::string(address);
  a.username_ = std::string(username);
  return a;
}

}  // namespace tidewell::auth
