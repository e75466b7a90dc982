// How a job's end is stored: one guarded write of its final status, tried
// again a few times when the database refuses it, then the final status
// event and the end of the job's subscriptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "db/db.h"
#include "syncengine/eventbus.h"

namespace tidewell::syncengine {

// Attempts at storing a final status before it is given up.
inline constexpr int kFinalStoreAttempts = 4;

// How a job ended: its final status, the error code and message stored with
// it (the message alone for a skipped job, neither for success) and the
// line of the final status event.
struct Outcome {
  std::string_view status;
  std::optional<std::string_view> code = std::nullopt;
  std::optional<std::string> message = std::nullopt;
  std::string line = {};
};

// Where the retries of a failed write wait: `firstPause` before the second
// attempt, doubled before each further one, cut short by `stop` (the
// engine's shutdown), which ends the attempts.
struct FinalStoreRetry {
  std::chrono::milliseconds firstPause;
  std::stop_token stop;
};

// Stores `outcome` (status, code, message and finish time in one write),
// publishes the final status event and ends the job's subscriptions. A job
// that has ended already keeps its outcome (a cancel request may have
// stored "cancelled" while rsync was finishing), and the event carries the
// stored one. Each failed write is logged as the error "failed to store job
// outcome" (`job_id`, `status`, `attempt`, `error`); after the last attempt,
// or at shutdown, "gave up storing job outcome" (`job_id`, `status`,
// `attempts`) follows and the job stays as it was until the next start-up
// ends it. Gives whether `outcome` is the one stored.
bool StoreOutcome(db::DB& db, EventBus& bus, int64_t jobId, Outcome outcome,
                  const FinalStoreRetry& retry);

}  // namespace tidewell::syncengine
