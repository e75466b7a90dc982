// The probing schedule behind WaitUntilReady, with its clock and probe
// replaceable so the schedule can be checked without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>

#include "common/error.h"

namespace tidewell::wol::internal {

using Clock = std::chrono::steady_clock;

// The time source and the ticker's sleep.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual Clock::time_point Now() = 0;
  // Returns at `until`, or earlier with false when `stop` is requested.
  virtual bool SleepUntil(const std::stop_token& stop, Clock::time_point until) = 0;
};

// steady_clock and a sleep that a stop request interrupts.
class SteadyWaitClock final : public WaitClock {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  bool SleepUntil(const std::stop_token& stop, Clock::time_point until) override;
};

// One readiness probe: true when the machine accepted a connection.
using Probe = std::function<bool(const std::stop_token&)>;

struct WaitSchedule {
  Clock::duration timeout;
  Clock::duration interval;
  Clock::duration maxInterval = std::chrono::seconds(10);
};

// Probes on a ticker: the first probe one interval after the start, then
// one per tick (a probe that overruns ticks is followed by one at once, the
// rest are dropped). A failed probe after the deadline gives kWakeTimeout;
// once more than half the time-out has passed, a failed probe lengthens the
// interval to 1.5 times (at most maxInterval) and restarts the ticker.
Result<void> RunWait(const std::stop_token& stop, WaitClock& clock, const Probe& probe,
                     const WaitSchedule& schedule);

// A TCP connect to host:port within `connectTimeout`, ended early by a stop
// request; the connection is closed at once.
bool ProbeTCP(const std::stop_token& stop, std::string_view host, int port,
              Clock::duration connectTimeout);

}  // namespace tidewell::wol::internal
