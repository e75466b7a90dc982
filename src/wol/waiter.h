// Waiting for a woken machine: probe its TCP port until it accepts.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "common/error.h"

namespace tidewell::wol {

// The machine did not accept a connection before the time-out:
// "timeout waiting for machine to respond".
extern const Sentinel kWakeTimeout;
// The caller's stop token fired during the wait: "context canceled".
extern const Sentinel kWaitCancelled;

// Probes host:port with a TCP connect (3 s connect time-out) every
// `interval`, the first probe one interval after the call, until a connect
// succeeds (no error) or a probe fails after `timeout` has passed
// (kWakeTimeout). Once more than half the time-out has passed, each failed
// probe lengthens the interval by half, up to 10 s. A stop request ends the
// wait, a connect in progress included, at once with kWaitCancelled. A
// non-positive interval is refused.
Result<void> WaitUntilReady(const std::stop_token& stop, std::string_view host, int port,
                            std::chrono::seconds timeout, std::chrono::seconds interval);

}  // namespace tidewell::wol
