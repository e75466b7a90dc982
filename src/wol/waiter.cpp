/*
 * Joins the steady clock and the TCP probe to the schedule loop and runs it on the calling thread
 * until it ends.
 */
#include "wol/waiter.h"

#include "wol/internal/wait_loop.h"

namespace tidewell::wol {

const Sentinel kWakeTimeout{"timeout waiting for machine to respond"};
const Sentinel kWaitCancelled{"context canceled"};

namespace {
// Limits one probe, not the whole wait: a probe begun just before the time-out may finish after
// it.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
}  // namespace

Result<void> WaitUntilReady(const std::stop_token& stop, std::string_view host, int port,
                            std::chrono::seconds timeout, std::chrono::seconds interval) {
  internal::SteadyWaitClock clock;
  const std::string hostText(host);
  // Capturing by reference is enough, because RunWait makes its last call of the probe before it
  // returns.
  const internal::Probe probe = [&](const std::stop_token& token) {
    return internal::ProbeTCP(token, hostText, port, kConnectTimeout);
  };
  return internal::RunWait(stop, clock, probe, {.timeout = timeout, .interval = interval});
}

}  // namespace tidewell::wol
