/*
 * Polls a condition on the calling thread against a steady-clock deadline, which changes to the
 * system time do not move.
 */
#include "support/eventually.h"

#include <thread>

namespace tidewell::testing {

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tidewell::testing
