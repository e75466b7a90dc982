// The scheduler: starts the jobs of due cron schedules and purges old job
// history.
//
// Rows of `schedules` are written from outside the program; a row takes part
// once its next_run_at holds a moment. Every minute (the first time one
// minute after Start) a tick creates a "scheduled" job for each enabled
// schedule that is due and whose sync pair is enabled, and runs it on a
// thread of its own. When the run has ended, that thread stores the next
// run: the expression's next match after the moment the run ended (UTC). A
// stored expression that does not parse leaves next_run_at where it is.
//
// At Start and then every 24 hours a cleanup pass deletes the job log lines
// and the finished jobs older than the configured retention (none when it is
// zero or less).
//
//   scheduler::Scheduler sched(db, engine, cfg);
//   sched.Start();
//   ...
//   sched.Stop();   // ends both loops; jobs already started run on
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "config/config.h"
#include "db/db.h"
#include "models/schedule.h"
#include "scheduler/clock.h"
#include "syncengine/engine.h"

namespace tidewell::scheduler {

struct SchedulerOptions {
  std::chrono::steady_clock::duration TickInterval = std::chrono::seconds(60);
  std::chrono::steady_clock::duration CleanupInterval = std::chrono::hours(24);
  // The time source; the system's when null. Must outlive the scheduler.
  Clock* clock = nullptr;
};

class Scheduler {
 public:
  // `db` and `engine` must outlive the scheduler; of `cfg` only the
  // retention days are read, here. Nothing runs until Start.
  Scheduler(db::DB& db, syncengine::Engine& engine, const config::Config& cfg,
            SchedulerOptions options = {});
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Stops the loops if still running, then waits for the job threads still
  // running, since they use the database and the engine.
  ~Scheduler();

  // Starts the tick loop and the cleanup loop and returns at once. Call once.
  void Start();
  // Ends both loops (a tick or pass in progress finishes first) and returns
  // when they have ended. Running jobs are neither stopped nor awaited.
  void Stop();

 private:
  // Job threads in flight; shared with each of them so that the last one to
  // end never touches a destroyed scheduler.
  struct JobCount {
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;
  };

  void run(const std::stop_token& stop);
  void tick();
  void cleanupRun(const std::stop_token& stop);
  void cleanup();
  void startJob(int64_t jobId, const models::Schedule& schedule);

  db::DB& db_;
  syncengine::Engine& engine_;
  const int retentionDays_;
  const SchedulerOptions options_;
  Clock& clock_;
  std::stop_source stop_;
  // When Start was called; both loops count their intervals from here.
  Clock::SteadyTime started_{};
  std::thread tickLoop_, cleanupLoop_;
  std::shared_ptr<JobCount> jobs_ = std::make_shared<JobCount>();
};

}  // namespace tidewell::scheduler
