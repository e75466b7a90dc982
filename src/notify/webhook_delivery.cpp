/*
 * Repeats a blocking post on the caller's thread until success, a final answer, a stop or the last
 * attempt.
 */
#include "notify/webhook_delivery.h"

#include "common/log.h"
#include "common/stop_wait.h"

namespace tidewell::notify {

bool DeliverWebhook(const WebhookClient& client, int64_t jobId, const std::string& body,
                    const RetryPolicy& policy, const std::stop_token& stop) {
  const size_t attempts = policy.pauses.size() + 1;
  for (size_t attempt = 1; attempt <= attempts; ++attempt) {
    // Attempt 2 waits pauses[0]; a stop during the pause returns without another warning.
    if (attempt > 1 && !SleepFor(stop, policy.pauses[attempt - 2])) return false;
    auto status = client.Post(body, policy.timeout, stop);
    if (status && *status >= 200 && *status < 300) return true;
    const bool retry = !status || *status >= 500;
    const std::string error =
        status ? "answered " + std::to_string(*status) : status.error().message();
    log::Warn("notify: webhook failed",
              {{"job_id", jobId}, {"attempt", attempt}, {"error", error}});
    // A stopped post fails without a status and so looks retryable; the stop check ends the loop.
    if (!retry || stop.stop_requested()) return false;
  }
  return false;
}

}  // namespace tidewell::notify
