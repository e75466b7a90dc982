// A clock that moves only when the test says so, and tells the test when the
// loops waiting on it have caught up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

#include "common/time.h"
#include "scheduler/clock.h"

namespace tidewell::scheduler::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start) : now_(start) {}

  Time Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  SteadyTime SteadyNow() override {
    std::lock_guard lock(mu_);
    return steady_;
  }

  bool WaitUntil(std::stop_token stop, SteadyTime deadline) override {
    std::unique_lock lock(mu_);
    auto waiting = deadlines_.insert(deadline);
    changed_.notify_all();
    bool reached = moved_.wait(lock, stop, [&] { return steady_ >= deadline; });
    deadlines_.erase(waiting);
    changed_.notify_all();
    return reached;
  }

  // Moves the wall clock and the steady clock on by `d`, waking the waits
  // whose deadline has come.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    moved_.notify_all();
  }

  // Blocks until exactly `waiters` waits are pending, all on deadlines still
  // ahead: every loop has done the work that fell due and sleeps again.
  // False when that does not happen within a generous limit.
  [[nodiscard]] bool Settle(size_t waiters) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return deadlines_.size() == waiters && (deadlines_.empty() || *deadlines_.begin() > steady_);
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any moved_;
  std::condition_variable changed_;
  Time now_;
  SteadyTime steady_{};
  std::multiset<SteadyTime> deadlines_;
};

}  // namespace tidewell::scheduler::testing
