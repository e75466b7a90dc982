#include "common/stop_wait.h"

#include <condition_variable>
#include <mutex>

namespace tidewell {

bool SleepUntil(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  // Nothing notifies this variable but the stop request, so the wait ends
  // at the deadline or at the stop, never on a whim.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool SleepFor(const std::stop_token& stop, std::chrono::steady_clock::duration pause) {
  return SleepUntil(stop, std::chrono::steady_clock::now() + pause);
}

}  // namespace tidewell
