// The scheduler: starts the jobs of due cron schedules and purges old job
// history.
//
// Rows of `schedules` are written from outside the program; a row takes part
// once its next_run_at holds a moment. Every minute (the first time one
// minute after Start) a tick creates a "scheduled" job for each enabled
// schedule that is due and whose sync pair is enabled, and has the engine
// launch it. When the run has ended, the next run is stored: the
// expression's next match after the minute in which the run ended (UTC).
// A schedule whose expression does not parse, or whose row cannot be read,
// is skipped with a warning (at most one an hour per schedule); the others
// still run.
//
// After the schedules, each tick checks the dead-man's switch (see stale.h)
// and tells the observers of stale and recovered pairs and of its end.
//
// At Start and then every 24 hours a cleanup pass deletes the job log lines
// and the finished jobs older than the configured retention (none when it is
// zero or less), and the log files of the jobs it deleted.
//
//   scheduler::Scheduler sched(db, engine, cfg);
//   sched.Start();
//   ...
//   sched.Stop();   // ends both loops; jobs already launched run on
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "models/schedule.h"
#include "scheduler/clock.h"
#include "scheduler/cron.h"
#include "scheduler/tick_observer.h"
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
  // `db` and `engine` must outlive the scheduler, and the clock the runs it
  // launched; of `cfg` only the retention days and the logs folder are read,
  // here. Nothing runs until Start.
  Scheduler(db::DB& db, syncengine::Engine& engine, const config::Config& cfg,
            SchedulerOptions options = {});
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Stops the loops if still running.
  ~Scheduler();

  // Adds an observer of the ticks; it must outlive the scheduler. Call
  // before Start.
  void AddObserver(TickObserver* observer) { observers_.push_back(observer); }

  // Starts the tick loop and the cleanup loop and returns at once. Call once.
  void Start();
  // Ends both loops (a tick or pass in progress finishes first) and returns
  // when they have ended. Running jobs are neither stopped nor awaited (the
  // engine's shutdown does that).
  void Stop();

 private:
  void run(const std::stop_token& stop);
  void tick();
  void startDue(Time now);
  // The dead-man's switch over every pair; see CheckStale.
  void checkStale(Time now);
  void cleanupRun(const std::stop_token& stop);
  void cleanup();
  // Launches the job; once it has ended, the schedule's next run is counted
  // from `expr`, the expression the tick parsed.
  void startJob(int64_t jobId, const models::Schedule& schedule, CronExpr expr);
  // Whether a warning about the schedule is to be logged now: not when one
  // was within the last hour. Records the warning. Tick thread only.
  bool mayWarn(int64_t scheduleId);

  db::DB& db_;
  syncengine::Engine& engine_;
  const int retentionDays_;
  const int staleAfterHours_;
  const std::string logsDir_;
  const SchedulerOptions options_;
  Clock& clock_;
  std::stop_source stop_;
  // When Start was called; both loops count their intervals from here.
  Clock::SteadyTime started_{};
  std::thread tickLoop_, cleanupLoop_;
  // When a warning was last logged for each schedule.
  std::map<int64_t, Clock::SteadyTime> warned_;
  std::vector<TickObserver*> observers_;
};

}  // namespace tidewell::scheduler
