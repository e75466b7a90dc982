// Throttling of failed sign-ins, per client address and per user name.
//
// Within a window that opens at a key's first failure, the first
// kFreeFailures failures change nothing. After that an address is refused
// outright until its window passes, while a user name only makes each
// attempt wait, longer with every failure and never more than the cap, so
// that nobody can lock an account out from an address of their own.
// A success clears both keys. Thread-safe.
//
//   auto v = throttle.Check(address, username, now);
//   if (v.refused) ... 429, Retry-After v.retryAfter
//   sleep(v.delay); check the password ...
//   if (wrong) { if (auto e = throttle.Failed(address, username, now); e.any()) log once; }
//   else throttle.Succeeded(address, username);
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"

namespace tidewell::auth {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFreeFailures = 10;
  static constexpr Clock::duration kWindow = std::chrono::minutes(15);
  static constexpr Clock::duration kFirstDelay = std::chrono::milliseconds(250);
  static constexpr Clock::duration kMaxDelay = std::chrono::seconds(4);
  // Keys kept at most per kind; beyond, the oldest windows are forgotten
  // first, so a stream of invented names cannot grow memory without bound.
  static constexpr size_t kMaxKeys = 10000;

  struct Verdict {
    bool refused = false;           // the address is throttled: 429
    Clock::duration retryAfter{0};  // until its window passes
    Clock::duration delay{0};       // the user name is throttled: wait first
  };
  Verdict Check(std::string_view address, std::string_view username, Clock::time_point now);

  // Which throttles this failure switched on (each is reported once per window).
  struct Engaged {
    bool address = false;
    bool username = false;
    bool any() const { return address || username; }
  };
  Engaged Failed(std::string_view address, std::string_view username, Clock::time_point now);

  void Succeeded(std::string_view address, std::string_view username);

 private:
  struct Window {
    Clock::time_point start;
    int failures = 0;
  };
  using Table = std::unordered_map<std::string, Window>;

  // The key's failures in its current window (0 once the window passed).
  static int FailuresIn(const Table& table, std::string_view key, Clock::time_point now,
                        Clock::time_point* start = nullptr);
  // Counts one failure; true when it is the one that engages throttling.
  static bool Count(Table& table, std::string_view key, Clock::time_point now);
  static void MakeRoom(Table& table, Clock::time_point now);

  Mutex mu_;
  Table addresses_ GUARDED_BY(mu_);
  Table usernames_ GUARDED_BY(mu_);
};

}  // namespace tidewell::auth
