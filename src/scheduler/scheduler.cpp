#include "scheduler/scheduler.h"

#include <system_error>
#include <utility>

#include "common/log.h"
#include "models/job.h"
#include "models/job_log.h"
#include "models/syncpair.h"
#include "scheduler/cron.h"
#include "scheduler/retention.h"

namespace tidewell::scheduler {
namespace {

// The first point of the grid last, last + interval, ... that lies after
// `now`. Points that went by while the work after `last` ran are left out
// rather than caught up.
Clock::SteadyTime FollowingTick(Clock::SteadyTime last,
                                std::chrono::steady_clock::duration interval,
                                Clock::SteadyTime now) {
  Clock::SteadyTime next = last + interval;
  if (next <= now) next += interval * ((now - next) / interval + 1);
  return next;
}

// The body of a job thread: the run, then the schedule's next run counted
// from the moment the run ended.
void RunScheduledJob(db::DB& db, syncengine::Engine& engine, Clock& clock, int64_t jobId,
                     const models::Schedule& schedule) {
  // Nothing cancels a scheduled run; stopping the scheduler leaves it be.
  auto run = engine.Run(std::stop_token{}, jobId, schedule.SyncPairID);
  if (!run) log::Warn("scheduler: job failed", {{"job_id", jobId}, {"error", run.error()}});

  // An expression that does not parse leaves next_run_at as it is, so the
  // schedule stays due.
  auto expr = ParseCron(schedule.CronExpr);
  if (!expr) return;
  // A failed update is not reported either: the schedule stays due and
  // starts again at the next tick.
  (void)models::ScheduleRepository(db).UpdateNextRun(schedule.ID, NextRun(*expr, clock.Now()));
}

}  // namespace

Scheduler::Scheduler(db::DB& db, syncengine::Engine& engine, const config::Config& cfg,
                     SchedulerOptions options)
    : db_(db),
      engine_(engine),
      retentionDays_(cfg.Scheduler.RetentionDays),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : SystemClock()) {}

Scheduler::~Scheduler() {
  Stop();
  std::unique_lock lock(jobs_->mu);
  jobs_->idle.wait(lock, [&] { return jobs_->running == 0; });
}

void Scheduler::Start() {
  started_ = clock_.SteadyNow();
  tickLoop_ = std::thread([this, stop = stop_.get_token()] { run(stop); });
  cleanupLoop_ = std::thread([this, stop = stop_.get_token()] { cleanupRun(stop); });
  log::Info("scheduler started");
}

void Scheduler::Stop() {
  if (!tickLoop_.joinable() && !cleanupLoop_.joinable()) return;
  stop_.request_stop();
  if (tickLoop_.joinable()) tickLoop_.join();
  if (cleanupLoop_.joinable()) cleanupLoop_.join();
  log::Info("scheduler stopped");
}

void Scheduler::run(const std::stop_token& stop) {
  Clock::SteadyTime next = started_ + options_.TickInterval;
  while (clock_.WaitUntil(stop, next)) {
    tick();
    next = FollowingTick(next, options_.TickInterval, clock_.SteadyNow());
  }
}

void Scheduler::tick() {
  const Time now = clock_.Now();
  auto due = models::ScheduleRepository(db_).GetEnabledDue(now);
  if (!due) {
    log::Error("scheduler: failed to get due schedules", {{"error", due.error()}});
    return;
  }
  const models::SyncPairRepository pairs(db_);
  for (const models::Schedule& schedule : *due) {
    // A missing or disabled pair keeps its schedule due, silently.
    auto pair = pairs.GetByID(schedule.SyncPairID);
    if (!pair || !pair->Enabled) continue;
    auto job = engine_.CreateJob(schedule.SyncPairID, syncengine::kTriggerScheduled);
    if (!job) {
      log::Error("scheduler: failed to create job",
                 {{"schedule_id", schedule.ID}, {"error", job.error()}});
      continue;
    }
    startJob(*job, schedule);
  }
}

void Scheduler::startJob(int64_t jobId, const models::Schedule& schedule) {
  {
    std::lock_guard lock(jobs_->mu);
    ++jobs_->running;
  }
  try {
    std::thread([&db = db_, &engine = engine_, &clock = clock_, jobs = jobs_, jobId, schedule] {
      RunScheduledJob(db, engine, clock, jobId, schedule);
      std::lock_guard lock(jobs->mu);
      --jobs->running;
      jobs->idle.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(jobs_->mu);
      --jobs_->running;
    }
    // The job row stays "queued"; the schedule stays due for the next tick.
    log::Error("scheduler: failed to start job", {{"job_id", jobId}, {"error", e.what()}});
  }
}

void Scheduler::cleanupRun(const std::stop_token& stop) {
  cleanup();
  Clock::SteadyTime next = started_ + options_.CleanupInterval;
  while (clock_.WaitUntil(stop, next)) {
    cleanup();
    next = FollowingTick(next, options_.CleanupInterval, clock_.SteadyNow());
  }
}

void Scheduler::cleanup() {
  if (retentionDays_ <= 0) return;
  const RetentionCutoff cutoff = RetentionCutoffBefore(clock_.Now(), retentionDays_);
  auto logs = models::JobLogRepository(db_).DeleteBefore(cutoff.Before);
  if (!logs) {
    log::Error("cleanup: failed to purge old job logs", {{"error", logs.error()}});
    return;
  }
  auto jobs = models::JobRepository(db_).DeleteFinishedBefore(cutoff.Before);
  if (!jobs) {
    log::Error("cleanup: failed to purge old jobs", {{"error", jobs.error()}});
    return;
  }
  if (*logs > 0 || *jobs > 0) {
    log::Info("cleanup: purged old records",
              {{"logs_deleted", *logs}, {"jobs_deleted", *jobs}, {"before", cutoff.LocalDate}});
  }
}

}  // namespace tidewell::scheduler
