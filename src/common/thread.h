// The one way the program starts threads: a refusal of the system (no more
// threads, no memory) comes back as an error value instead of an exception,
// and whatever the thread's body throws is caught at the thread's boundary
// and logged instead of ending the process.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace tidewell {

// Starts `body` on a new thread that the returned object joins when it is
// destroyed (after asking it to stop). `name` says what the thread is for,
// in the error ("starting the <name> thread: resource temporarily
// unavailable") and in the error record "thread ended by an exception"
// (`thread`, `error`) that an exception escaping `body` leaves.
Result<std::jthread> StartThread(std::string_view name, std::function<void(std::stop_token)> body);

// StartThread for a thread nobody joins; the caller keeps track of its end.
Result<void> StartDetachedThread(std::string_view name, std::function<void()> body);

// For tests: after `after` more starts, the next `count` starts fail as if
// the system had no thread left (EAGAIN). A count of 0 ends the failures.
void FailThreadStartsForTesting(int count, int after = 0);

}  // namespace tidewell
