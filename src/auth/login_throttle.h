// Throttling of sign-ins, per client address and per user name.
//
// Every sign-in is an Attempt from Begin until its outcome (or its end
// without one). Within a window that opens at a key's first failure, the
// first kFreeFailures failures change nothing. An address is refused once
// its failures and its attempts in progress together reach kFreeFailures,
// so parallel attempts cannot get past the count while their comparisons
// run; after that it is refused outright until its window passes. A user
// name only makes each attempt wait, longer with every failure and never
// more than the cap, so that nobody can lock an account out from an address
// of their own. Attempts in progress are also bounded per address and per
// user name, so that a flood from a few addresses or at one name queues only
// a few comparisons and a sign-in from elsewhere is checked at once. A
// success clears its user name's failures only; the address's failures age
// out with their window. Thread-safe.
//
//   auto attempt = throttle.Begin(address, username, now);
//   if (attempt.refused()) ... 429, Retry-After attempt.retryAfter()
//   sleep(attempt.delay()); check the password ...
//   if (wrong) { if (auto e = attempt.Failed(now); e.any()) log e.addresses once; }
//   else attempt.Succeeded();
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/mutex.h"

namespace tidewell::auth {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFreeFailures = 10;
  static constexpr Clock::duration kWindow = std::chrono::minutes(15);
  static constexpr Clock::duration kFirstDelay = std::chrono::milliseconds(250);
  static constexpr Clock::duration kMaxDelay = std::chrono::seconds(4);
  // Attempts in progress (waiting, queued or being compared) at once.
  static constexpr int kMaxPendingPerAddress = 2;
  static constexpr int kMaxPendingPerUsername = 4;
  // The Retry-After of an attempt refused because too many are in progress.
  static constexpr Clock::duration kBusyRetry = std::chrono::seconds(1);
  // Keys kept at most per kind; beyond, the oldest windows are forgotten
  // first, so a stream of invented names cannot grow memory without bound.
  static constexpr size_t kMaxKeys = 10000;

  // Which throttles a failure switched on (each is reported once per
  // window), and the addresses that made the failures behind them, most
  // frequent first (at most kFreeFailures).
  struct Engaged {
    bool address = false;
    bool username = false;
    std::vector<std::string> addresses;
    bool any() const { return address || username; }
  };

  // One sign-in in progress; move-only. Its place among the attempts in
  // progress is given back by Failed, Succeeded or its destruction.
  class Attempt {
   public:
    Attempt() = default;
    ~Attempt();
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&& other) noexcept;

    bool refused() const { return refused_; }  // 429
    Clock::duration retryAfter() const { return retryAfter_; }
    Clock::duration delay() const { return delay_; }  // wait before checking

    Engaged Failed(Clock::time_point now);
    void Succeeded();

   private:
    friend class LoginThrottle;
    void Release();

    LoginThrottle* throttle_ = nullptr;  // set while admitted and pending
    std::string address_, username_;
    bool refused_ = false;
    Clock::duration retryAfter_{0};
    Clock::duration delay_{0};
  };

  Attempt Begin(std::string_view address, std::string_view username, Clock::time_point now);

 private:
  struct Key {
    Clock::time_point start;  // of the window
    int failures = 0;
    int pending = 0;
    // Per address, the failures counted against a user name in its window
    // (at most kFreeFailures entries: the record is made at the last).
    std::vector<std::pair<std::string, int>> sources;
  };
  using Table = std::unordered_map<std::string, Key>;

  // The key's failures in its current window (0 once the window passed).
  static int FailuresIn(const Key& key, Clock::time_point now);
  static Key& Find(Table& table, std::string_view name, Clock::time_point now);
  static void MakeRoom(Table& table, Clock::time_point now);
  static void Unpend(Table& table, const std::string& name);

  Mutex mu_;
  Table addresses_ GUARDED_BY(mu_);
  Table usernames_ GUARDED_BY(mu_);
};

}  // namespace tidewell::auth
