/*
 * Keeps failure counts in two tables, by address and by user name, under one mutex. Check only
 * reads them and returns a verdict, leaving any waiting to the caller; Failed adds to both and
 * Succeeded erases both keys. A window that has passed may stay stored, but it counts as zero and
 * restarts at the key's next failure.
 */
#include "auth/login_throttle.h"

#include <algorithm>
#include <vector>

namespace tidewell::auth {

int LoginThrottle::FailuresIn(const Table& table, std::string_view key, Clock::time_point now,
                              Clock::time_point* start) {
  auto it = table.find(std::string(key));
  if (it == table.end() || now - it->second.start >= kWindow) return 0;
  if (start != nullptr) *start = it->second.start;
  return it->second.failures;
}

void LoginThrottle::MakeRoom(Table& table, Clock::time_point now) {
  if (table.size() < kMaxKeys) return;
  std::erase_if(table, [now](const auto& entry) { return now - entry.second.start >= kWindow; });
  if (table.size() < kMaxKeys) return;
  // Forget the oldest tenth at once, so that a full table costs one pass
  // per thousand new keys rather than one per key.
  std::vector<Clock::time_point> starts;
  starts.reserve(table.size());
  for (const auto& [key, window] : table) starts.push_back(window.start);
  // With 10000 keys the cut is index 1000, so at least 1001 entries go, including any that tie
  // with the cutoff.
  auto cut = starts.begin() + static_cast<std::ptrdiff_t>(starts.size() / 10);
  std::nth_element(starts.begin(), cut, starts.end());
  const Clock::time_point cutoff = *cut;
  std::erase_if(table, [cutoff](const auto& entry) { return entry.second.start <= cutoff; });
}

bool LoginThrottle::Count(Table& table, std::string_view key, Clock::time_point now) {
  auto it = table.find(std::string(key));
  if (it == table.end()) {
    // Room is made before inserting, so the new key cannot be among those erased.
    MakeRoom(table, now);
    it = table.emplace(std::string(key), Window{now, 0}).first;
  } else if (now - it->second.start >= kWindow) {
    it->second = Window{now, 0};
  }
  // Equality, not >=, so only the tenth failure in a window reports true.
  return ++it->second.failures == kFreeFailures;
}

LoginThrottle::Verdict LoginThrottle::Check(std::string_view address, std::string_view username,
                                            Clock::time_point now) {
  MutexLock lock(mu_);
  Verdict v;
  Clock::time_point start;
  if (FailuresIn(addresses_, address, now, &start) >= kFreeFailures) {
    v.refused = true;
    // Stays above zero, since FailuresIn counts only windows that have not passed.
    v.retryAfter = start + kWindow - now;
    return v;
  }
  int beyond = FailuresIn(usernames_, username, now) - kFreeFailures;
  if (beyond >= 0) {
    // 250 ms, 500 ms, 1 s, ... doubling up to the cap.
    v.delay = kFirstDelay;
    // At 14 failures beyond is 4, and four doublings reach 4 s; stopping there keeps large counts
    // from overflowing the duration.
    for (int i = 0; i < beyond && v.delay < kMaxDelay; ++i) v.delay *= 2;
    v.delay = std::min(v.delay, kMaxDelay);
  }
  return v;
}

LoginThrottle::Engaged LoginThrottle::Failed(std::string_view address, std::string_view username,
                                             Clock::time_point now) {
  MutexLock lock(mu_);
  Engaged e;
  e.address = Count(addresses_, address, now);
  e.username = Count(usernames_, username, now);
  return e;
}

void LoginThrottle::Succeeded(std::string_view address, std::string_view username) {
  MutexLock lock(mu_);
  addresses_.erase(std::string(address));
  usernames_.erase(std::string(username));
}

}  // namespace tidewell::auth
