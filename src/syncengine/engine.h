// The job execution engine: carries a sync pair's run from its job row to a
// final status, with wake-up, rsync, the log file, stored lines and events.
//
// Runs of different sync pairs proceed side by side; a pair has at most one
// run at a time (the registry refuses a second one, and the refused job ends
// "cancelled" as skipped). Run blocks its caller's thread until the run is
// over; Launch gives the run a thread of its own. The engine knows every
// launched run: Shutdown cancels them all and waits for them, and at
// start-up RepairInterruptedRuns ends the jobs an earlier process left
// unfinished.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/mutex.h"
#include "config/config.h"
#include "db/db.h"
#include "models/job_vocabulary.h"
#include "syncengine/eventbus.h"
#include "syncengine/job_observer.h"
#include "syncengine/queue.h"
#include "syncengine/rsync_runner.h"  // kCancelled

namespace tidewell::syncengine {

class RunLauncher;
struct FinalStoreRetry;

inline constexpr std::string_view kMessageCancelledUser = "Job was cancelled by user";
inline constexpr std::string_view kMessageCancelledShutdown =
    "Job was cancelled due to server shutdown";
// A job refused because its pair was busy; it ends "cancelled" without a code.
inline constexpr std::string_view kMessageSkippedBusy =
    "skipped: another run of this sync pair was in progress";
// A job an earlier process left unfinished, ended "cancelled" /
// "cancelled_shutdown" at start-up.
inline constexpr std::string_view kMessageServerStopped =
    "Job was cancelled because the server stopped while it was unfinished";

// Capacity of every queue of the engine's event bus.
inline constexpr size_t kEventBufferSize = 200;

// How long an output entry waits at most before it is stored and published.
inline constexpr std::chrono::milliseconds kLiveFlushDelay{500};

// The pause before a failed write of a job's final status is tried again
// (doubled before each further attempt).
inline constexpr std::chrono::milliseconds kFinalStoreRetryPause{1000};

struct EngineOptions {
  // How long an output entry waits at most before it is stored and published.
  std::chrono::milliseconds LiveFlushDelay = kLiveFlushDelay;
  std::chrono::milliseconds FinalStoreRetryPause = kFinalStoreRetryPause;
};

// Called on the run's thread when a launched run is over, with Run's result.
using RunEnded = std::function<void(const Result<void>& result)>;

class Engine {
 public:
  // `db` must outlive the engine; `cfg` is copied.
  Engine(db::DB& db, const config::Config& cfg, EngineOptions options = {});
  // Cancels the runs still going as Shutdown does and waits for the launched
  // ones without a deadline.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Ends every job still "queued", "waking_up" or "running" (no run of this
  // process exists yet, so an earlier one left them) as "cancelled" /
  // "cancelled_shutdown" with kMessageServerStopped, and removes the
  // temporary key copies left in the SSH folder. Logs how many of each, when
  // there were any, then reports each ended job as every end is reported
  // (the "job ended" warning and the observer, on the calling thread). Call
  // once at start-up, after SetObserver and before any run.
  void RepairInterruptedRuns();

  // Nothing to start; kept for the start-up sequence.
  void Start();

  // Tells `observer` of every job that ends from now on (null: nobody).
  // The observer must outlive every run that may still end.
  void SetObserver(JobObserver* observer) { observer_.store(observer); }

  // Inserts a "queued" job for the pair with the given trigger; gives its id.
  Result<int64_t> CreateJob(int64_t syncPairId, std::string_view trigger);

  // Runs the job to its end. `stop` and Shutdown stand for server shutdown:
  // when either fires, the job ends "cancelled" / "cancelled_shutdown".
  // Gives no error for success, otherwise:
  //   "job already running for this sync pair: job <id> is already running"
  //   or kJobAlreadyRunning itself when another run won the registration
  //   (the job ends "cancelled" with kMessageSkippedBusy, no code and no
  //   started_at), "fetching sync pair: ..." (the job stays "queued"),
  //   "WoL send failed: ...", "machine not ready: ...", kCancelled,
  //   "rsync error: ...", "rsync exited with code <n>: <stderr>" (the tail
  //   RsyncResult keeps, also stored as the job's message), "refusing to
  //   mirror: ..." or "refusing to sync: ..." (kCodeDeletionRefused, the
  //   same text stored as the job's message), "snapshot: ..." for a pair in
  //   snapshot mode whose folder steps failed (kCodeRsyncError, the cause's
  //   text stored, such as "snapshots need hard links on machine nas: ...").
  // Every outcome but "fetching sync pair" leaves the job in a final status
  // (unless every attempt at storing it failed, which is logged), publishes
  // the final status event and closes the job's subscriptions. A job whose
  // final status was stored first by someone else (a cancel request) keeps
  // that status.
  Result<void> Run(const std::stop_token& stop, int64_t jobId, int64_t syncPairId);

  // Run on a thread of its own, then `onEnd` (if any) with its result on
  // that thread. An error only when no thread could be had ("starting the
  // run thread: ..."): the job then ends "failed" / "rsync_error" with that
  // text, and `onEnd` is not called.
  Result<void> Launch(int64_t jobId, int64_t syncPairId, RunEnded onEnd = {});

  // Stops the pair's run when it is the run of `jobId` (a cancel of an older,
  // still queued job of a busy pair leaves the running job alone). The run
  // then ends "cancelled" / "cancelled_user" with `reason` as its message,
  // or kMessageCancelledUser when the reason is empty. Gives whether a run
  // was stopped.
  bool Cancel(int64_t jobId, int64_t syncPairId, bool byUser, std::string_view reason = {});

  // Cancels every run, as at server shutdown ("cancelled_shutdown"; rsync
  // killed, its key copy removed), and waits until the launched runs have
  // ended or `deadline` has passed. Runs launched afterwards end at once the
  // same way. Gives the number of launched runs still going.
  size_t Shutdown(std::chrono::steady_clock::time_point deadline);

  // Launched runs that have not ended yet.
  size_t ActiveRuns() const;

  // Events of one job from now on; the subscription ends when the job
  // reaches its final status.
  Subscription SubscribeJob(int64_t jobId);
  // Events of every job; see EventBus for the hand-off of events published
  // while nobody listened.
  Subscription SubscribeGlobal();

  const Queue& queue() const { return queue_; }

 private:
  // The reason given with a user's cancel of the job's run, if any.
  std::optional<std::string> CancelReason(int64_t jobId) const;
  void ForgetCancelReason(int64_t jobId);
  // How a failed write of a final status is retried: shutdown ends the
  // retries.
  FinalStoreRetry StoreRetry() const;

  db::DB& db_;
  config::Config cfg_;
  EngineOptions options_;
  Queue queue_;
  EventBus eventBus_{kEventBufferSize};
  std::atomic<JobObserver*> observer_{nullptr};

  // Logs a failed or cancelled end and tells the observer, once the job's
  // final status is stored; a job left unfinished is not reported.
  void ReportEnd(int64_t jobId, const Result<void>& outcome);

  std::stop_source shutdown_;
  mutable Mutex reasonsMu_;
  std::map<int64_t, std::string> cancelReasons_ GUARDED_BY(reasonsMu_);
  // Last: its runs use everything above.
  std::unique_ptr<RunLauncher> launcher_;
};

}  // namespace tidewell::syncengine
