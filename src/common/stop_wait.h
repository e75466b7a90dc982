// The one stop-aware sleep: waits for a moment of the monotonic clock, cut
// short by a stop request.
#pragma once

#include <chrono>
#include <stop_token>

namespace tidewell {

// Blocks until the steady clock reaches `deadline` or a stop is requested
// on `stop`, whichever comes first. Gives false when stopped (also when the
// stop came before the call). Safe to call from any number of threads.
bool SleepUntil(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

// SleepUntil for `pause` from now.
bool SleepFor(const std::stop_token& stop, std::chrono::steady_clock::duration pause);

}  // namespace tidewell
