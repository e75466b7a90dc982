// Host name look-ups for the webhook that a hung resolver cannot stretch.
//
// getaddrinfo has no time-out of its own and cannot be interrupted. Each
// look-up therefore runs on a detached thread of its own, which owns
// everything it touches; the caller waits for it only until its deadline or
// a stop, and a look-up that hangs costs that one thread until the system's
// resolver gives up, never the caller's time.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.h"

namespace tidewell::notify {

// Gives the numeric addresses of `host` for `port` ("127.0.0.1", "::1"),
// blocking. Called on the look-up's own thread.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host, int port)>;

// getaddrinfo for TCP, any address family.
Resolver SystemResolver();

// The reasons ResolveWithin ends without an answer.
extern const Sentinel kResolveTimedOut;  // "timed out"
extern const Sentinel kResolveStopped;   // "stopped"

// `resolver` for `host` and `port` on a detached thread; the answer, or
// kResolveTimedOut at `deadline`, or kResolveStopped when `stop` fires, or
// the thread's own start failure, whichever comes first. `resolver` is
// copied to the thread.
Result<std::vector<std::string>> ResolveWithin(const Resolver& resolver, const std::string& host,
                                               int port,
                                               std::chrono::steady_clock::time_point deadline,
                                               const std::stop_token& stop);

}  // namespace tidewell::notify
