// Delivering one notification to the webhook, with retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "notify/webhook.h"

namespace tidewell::notify {

struct RetryPolicy {
  // Pauses before the second, third, ... attempt; one attempt more than
  // pauses.
  std::vector<std::chrono::milliseconds> pauses;
  // Limit of each attempt.
  std::chrono::milliseconds timeout;
};

// Posts `body` until an attempt is answered with 2xx. Connection failures,
// time-outs and 5xx answers are tried again after the policy's pause; any
// other answer is final. Every failed attempt is logged as the warning
// "notify: webhook failed" (job_id, attempt from 1, error). `stop` ends the
// attempt in progress and skips the rest. Gives whether it was delivered.
bool DeliverWebhook(const WebhookClient& client, int64_t jobId, const std::string& body,
                    const RetryPolicy& policy, const std::stop_token& stop);

}  // namespace tidewell::notify
