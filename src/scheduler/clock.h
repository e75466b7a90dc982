// The time source of the scheduler's loops: the current moment, a monotonic
// clock for intervals, and a wait that a stop request cuts short.
//
// Production code uses SystemClock(); tests substitute a clock they advance
// by hand, so that ticks and purges happen without waiting minutes or days.
#pragma once

#include <chrono>
#include <stop_token>

#include "common/time.h"

namespace tidewell::scheduler {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current moment (UTC).
  virtual Time Now() = 0;
  // The current point of the monotonic clock that intervals are measured on.
  virtual SteadyTime SteadyNow() = 0;
  // Blocks until the monotonic clock reaches `deadline` or a stop is
  // requested on `stop`, whichever comes first. Gives false when stopped.
  // Safe to call from several threads at once.
  virtual bool WaitUntil(std::stop_token stop, SteadyTime deadline) = 0;
};

// The system's wall clock and steady clock; WaitUntil waits on a condition
// variable that the stop request wakes.
Clock& SystemClock();

}  // namespace tidewell::scheduler
