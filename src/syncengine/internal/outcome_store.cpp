/*
 * Writes a job's end to the database, then tells the subscribers and closes their channels. The
 * write answers true when it ended the job, false when the job had ended before, and nothing when
 * the attempts ran out or were cut short. The event and the closing follow in all three cases, so
 * a failing database does not leave subscribers waiting.
 */
#include "syncengine/internal/outcome_store.h"

#include <utility>

#include "common/log.h"
#include "common/stop_wait.h"
#include "models/job.h"

namespace tidewell::syncengine {
namespace {

// The guarded write, tried until it is answered or the attempts are spent.
// Gives whether the write ended the job, or nullopt when it never got
// through.
std::optional<bool> FinishWithRetries(const models::JobRepository& jobs, int64_t jobId,
                                      const Outcome& outcome, const FinalStoreRetry& retry) {
  // With a first pause of 1 s the waits are 1, 2 and 4 s, and the fourth failure gives up without
  // a wait.
  std::chrono::milliseconds pause = retry.firstPause;
  for (int attempt = 1;; ++attempt) {
    auto ended = jobs.Finish(jobId, outcome.status, outcome.code, outcome.message);
    if (ended) return *ended;
    log::Error("failed to store job outcome", {{"job_id", jobId},
                                               {"status", outcome.status},
                                               {"attempt", attempt},
                                               {"error", ended.error()}});
    if (attempt == kFinalStoreAttempts || !SleepFor(retry.stop, pause)) {
      log::Error("gave up storing job outcome",
                 {{"job_id", jobId}, {"status", outcome.status}, {"attempts", attempt}});
      return std::nullopt;
    }
    pause *= 2;
  }
}

}  // namespace

bool StoreOutcome(db::DB& db, EventBus& bus, int64_t jobId, Outcome outcome,
                  const FinalStoreRetry& retry) {
  models::JobRepository jobs(db);
  const std::optional<bool> ended = FinishWithRetries(jobs, jobId, outcome, retry);
  std::string status(outcome.status);
  // If the stored row cannot be read, the event falls back on the outcome passed in.
  if (ended && !*ended) {
    if (auto job = jobs.GetByID(jobId)) {
      status = std::move(job->Status);
      outcome.line = job->ErrorMessage.value_or("");
    }
  }
  // Published first, since closing ends the subscriptions that carry it.
  bus.Publish(StatusEvent(jobId, std::move(status), std::move(outcome.line)));
  bus.CloseJobChannels(jobId);
  return ended.value_or(false);
}

}  // namespace tidewell::syncengine
