// The job execution engine: carries a sync pair's run from its job row to a
// final status, with wake-up, rsync, the log file, stored lines and events.
//
// Runs of different sync pairs proceed side by side; a pair has at most one
// run at a time (the registry refuses a second one). Run blocks its caller's
// thread until the run is over.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "db/db.h"
#include "syncengine/eventbus.h"
#include "syncengine/job_observer.h"
#include "syncengine/queue.h"
#include "syncengine/rsync_runner.h"  // kCancelled

namespace tidewell::syncengine {

// Job statuses.
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusWakingUp = "waking_up";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// Trigger types.
inline constexpr std::string_view kTriggerManual = "manual";
inline constexpr std::string_view kTriggerScheduled = "scheduled";

// Error codes stored with a failed or cancelled job.
inline constexpr std::string_view kCodeWoLSendFailed = "wol_send_failed";
inline constexpr std::string_view kCodeWoLTimeout = "wol_timeout";
inline constexpr std::string_view kCodeRsyncError = "rsync_error";
inline constexpr std::string_view kCodeExitCode = "exit_code";
inline constexpr std::string_view kCodeCancelledUser = "cancelled_user";
inline constexpr std::string_view kCodeCancelledShutdown = "cancelled_shutdown";

inline constexpr std::string_view kMessageCancelledUser = "Job was cancelled by user";
inline constexpr std::string_view kMessageCancelledShutdown =
    "Job was cancelled due to server shutdown";

// Capacity of every queue of the engine's event bus.
inline constexpr size_t kEventBufferSize = 200;

class Engine {
 public:
  // `db` and `cfg` must outlive the engine.
  Engine(db::DB& db, const config::Config& cfg);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Nothing to start; kept for the start-up sequence.
  void Start();

  // Tells `observer` of every job that ends from now on (null: nobody).
  // The observer must outlive every run that may still end.
  void SetObserver(JobObserver* observer) { observer_.store(observer); }

  // Inserts a "queued" job for the pair with the given trigger; gives its id.
  Result<int64_t> CreateJob(int64_t syncPairId, std::string_view trigger);

  // Runs the job to its end. `stop` stands for server shutdown: when it
  // fires, the job ends "cancelled" / "cancelled_shutdown". Gives no error
  // for success, otherwise:
  //   "job already running for this sync pair: job <id> is already running"
  //   (the job stays "queued", nothing is published), kJobAlreadyRunning
  //   itself when another run won the registration, "fetching sync pair: ...",
  //   "WoL send failed: ...", "machine not ready: ...", kCancelled,
  //   "rsync error: ...", "rsync exited with code <n>: <stderr>".
  // Every error but the first three leaves the job in a final status with
  // its code and message, publishes the final status event and closes the
  // job's subscriptions.
  Result<void> Run(const std::stop_token& stop, int64_t jobId, int64_t syncPairId);

  // Stops the pair's run when it is the run of `jobId` (a cancel of an older,
  // still queued job of a busy pair leaves the running job alone). The run
  // then ends "cancelled" / "cancelled_user". Gives whether a run was
  // stopped.
  bool Cancel(int64_t jobId, int64_t syncPairId, bool byUser);

  // Events of one job from now on; the subscription ends when the job
  // reaches its final status.
  Subscription SubscribeJob(int64_t jobId);
  // Events of every job; see EventBus for the hand-off of events published
  // while nobody listened.
  Subscription SubscribeGlobal();

  const Queue& queue() const { return queue_; }

 private:
  db::DB& db_;
  config::Config cfg_;
  Queue queue_;
  EventBus eventBus_{kEventBufferSize};
  std::atomic<JobObserver*> observer_{nullptr};

  // Logs a failed or cancelled end and tells the observer, once the job's
  // final status is stored; a job left unfinished is not reported.
  void ReportEnd(int64_t jobId, const Result<void>& outcome);
};

}  // namespace tidewell::syncengine
