#include "scheduler/scheduler.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/system_error.h"
#include "models/job.h"
#include "models/job_log.h"
#include "models/job_stats.h"
#include "models/pair_settings.h"
#include "models/syncpair.h"
#include "scheduler/cron.h"
#include "scheduler/retention.h"
#include "scheduler/stale.h"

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

constexpr auto kWarningInterval = std::chrono::hours(1);

// After a scheduled run: logs a failure, then stores the schedule's next run,
// counted from the minute in which the run ended so that the seconds of that
// moment do not push the next run past the tick that should start it.
void AfterScheduledRun(db::DB& db, Clock& clock, int64_t jobId, const models::Schedule& schedule,
                       const CronExpr& expr, const Result<void>& run) {
  if (!run) log::Warn("scheduler: job failed", {{"job_id", jobId}, {"error", run.error()}});
  const Time ended = std::chrono::floor<std::chrono::minutes>(clock.Now());
  // Without a next run the schedule stays due, and the next tick skips it
  // with a warning, as it skips every expression that matches no date.
  const std::optional<Time> next = NextRun(expr, ended);
  if (!next) return;
  // A failed update is not reported: the schedule stays due and starts
  // again at the next tick.
  (void)models::ScheduleRepository(db).UpdateNextRun(schedule.ID, *next);
}

}  // namespace

Scheduler::Scheduler(db::DB& db, syncengine::Engine& engine, const config::Config& cfg,
                     SchedulerOptions options)
    : db_(db),
      engine_(engine),
      retentionDays_(cfg.Scheduler.RetentionDays),
      staleAfterHours_(cfg.Notify.StaleAfterHours),
      logsDir_(cfg.LogsDir()),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : SystemClock()) {}

Scheduler::~Scheduler() { Stop(); }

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
  startDue(now);
  checkStale(now);
  for (TickObserver* observer : observers_) observer->TickEnded();
}

void Scheduler::startDue(Time now) {
  auto due = models::ScheduleRepository(db_).GetEnabledDue(now);
  if (!due) {
    log::Error("scheduler: failed to get due schedules", {{"error", due.error()}});
    return;
  }
  for (const models::UnreadableSchedule& bad : due->Unreadable) {
    if (mayWarn(bad.ID)) {
      log::Warn("scheduler: skipping unreadable schedule",
                {{"schedule_id", bad.ID}, {"error", bad.Cause}});
    }
  }
  const models::SyncPairRepository pairs(db_);
  for (const models::Schedule& schedule : due->Due) {
    // An expression that does not parse never runs; it stays due, so the
    // warning is held back to one an hour.
    auto expr = ParseCron(schedule.CronExpr);
    if (!expr) {
      if (mayWarn(schedule.ID)) {
        log::Warn("scheduler: skipping schedule with invalid cron expression",
                  {{"schedule_id", schedule.ID},
                   {"cron_expr", schedule.CronExpr},
                   {"error", expr.error()}});
      }
      continue;
    }
    // Nor does one that matches no date at all ("0 0 31 2 *"): it stays due
    // in the same way, with the same hourly warning.
    if (!NextRun(*expr, now)) {
      if (mayWarn(schedule.ID)) {
        log::Warn("scheduler: skipping schedule whose cron expression matches no date",
                  {{"schedule_id", schedule.ID}, {"cron_expr", schedule.CronExpr}});
      }
      continue;
    }
    // A missing or disabled pair keeps its schedule due, silently.
    auto pair = pairs.GetByID(schedule.SyncPairID);
    if (!pair || !pair->Enabled) continue;
    auto job = engine_.CreateJob(schedule.SyncPairID, syncengine::kTriggerScheduled);
    if (!job) {
      log::Error("scheduler: failed to create job",
                 {{"schedule_id", schedule.ID}, {"error", job.error()}});
      continue;
    }
    startJob(*job, schedule, std::move(*expr));
  }
}

void Scheduler::checkStale(Time now) {
  auto summaries = models::JobStatsRepository(db_).PairSummaries();
  const models::PairSettingsRepository settingsRepo(db_);
  auto settings = settingsRepo.GetAll();
  if (!summaries || !settings) {
    log::Error("scheduler: failed to check for stale pairs",
               {{"error", summaries ? settings.error() : summaries.error()}});
    return;
  }
  std::map<int64_t, const models::PairSettings*> byPair;
  for (const models::PairSettings& s : *settings) byPair.emplace(s.SyncPairID, &s);
  for (const models::PairRunSummary& pair : *summaries) {
    auto found = byPair.find(pair.SyncPairID);
    const StaleInput in =
        StaleInputOf(pair, found == byPair.end() ? nullptr : found->second, staleAfterHours_);
    const StaleVerdict verdict = CheckStale(in, now);
    if (verdict.action == StaleAction::kNone) continue;
    // The time is stored before anyone is told, so that neither the next
    // tick nor a restart repeats the notification; when it cannot be
    // stored, nobody is told.
    const std::optional<Time> notifiedAt =
        verdict.action == StaleAction::kNotify ? std::optional<Time>(now) : std::nullopt;
    if (auto stored = settingsRepo.SetStaleNotifiedAt(pair.SyncPairID, notifiedAt); !stored) {
      log::Error("scheduler: failed to store stale notification",
                 {{"sync_pair_id", pair.SyncPairID}, {"error", stored.error()}});
      continue;
    }
    const StaleReport report{.SyncPairID = pair.SyncPairID,
                             .Name = pair.Name,
                             .LastSuccess = pair.LastSuccessAt,
                             .StaleAfterHours = in.afterHours};
    if (verdict.action == StaleAction::kNotify) {
      log::Warn("sync pair is stale",
                {{"sync_pair_id", pair.SyncPairID},
                 {"last_success", pair.LastSuccessAt ? FormatRfc3339(*pair.LastSuccessAt) : ""}});
      for (TickObserver* observer : observers_) observer->PairStale(report);
    } else if (verdict.action == StaleAction::kRecover) {
      for (TickObserver* observer : observers_) observer->PairRecovered(report);
    }
  }
}

bool Scheduler::mayWarn(int64_t scheduleId) {
  const Clock::SteadyTime now = clock_.SteadyNow();
  auto [it, first] = warned_.try_emplace(scheduleId, now);
  if (first) return true;
  if (now - it->second < kWarningInterval) return false;
  it->second = now;
  return true;
}

void Scheduler::startJob(int64_t jobId, const models::Schedule& schedule, CronExpr expr) {
  auto launched = engine_.Launch(
      jobId, schedule.SyncPairID,
      [&db = db_, &clock = clock_, jobId, schedule, expr = std::move(expr)](
          const Result<void>& run) { AfterScheduledRun(db, clock, jobId, schedule, expr, run); });
  if (!launched) {
    // The job row stays "queued"; the schedule stays due for the next tick.
    log::Error("scheduler: failed to start job", {{"job_id", jobId}, {"error", launched.error()}});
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
  // A path stored in the row is never what decides which file goes.
  for (int64_t id : *jobs) {
    const std::string path = config::JobLogPath(logsDir_, id);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      log::Warn("cleanup: failed to delete job log file",
                {{"job_id", id}, {"error", path + ": " + os::ErrnoText(err)}});
    }
  }
  const auto jobsDeleted = static_cast<int64_t>(jobs->size());
  if (*logs > 0 || jobsDeleted > 0) {
    log::Info(
        "cleanup: purged old records",
        {{"logs_deleted", *logs}, {"jobs_deleted", jobsDeleted}, {"before", cutoff.LocalDate}});
  }
}

}  // namespace tidewell::scheduler
