/*
 * Backs the Clock interface with the real clocks and a stoppable sleep, through one shared
 * stateless object.
 */
#include "scheduler/clock.h"

#include "common/stop_wait.h"

namespace tidewell::scheduler {
namespace {

class RealClock final : public Clock {
 public:
  Time Now() override { return tidewell::Now(); }

  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }

  bool WaitUntil(std::stop_token stop, SteadyTime deadline) override {
    return tidewell::SleepUntil(stop, deadline);
  }
};

}  // namespace

Clock& SystemClock() {
  // Initialized once, on the first call, even when threads race to it.
  static RealClock clock;
  return clock;
}

}  // namespace tidewell::scheduler
