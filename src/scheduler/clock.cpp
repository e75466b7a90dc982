#include "scheduler/clock.h"

#include <condition_variable>
#include <mutex>

namespace tidewell::scheduler {
namespace {

class RealClock final : public Clock {
 public:
  Time Now() override { return tidewell::Now(); }

  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }

  bool WaitUntil(std::stop_token stop, SteadyTime deadline) override {
    // Nothing notifies this variable but the stop request, so the wait ends
    // at the deadline or at the stop, never on a whim.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace tidewell::scheduler
