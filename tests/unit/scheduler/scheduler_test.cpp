/*
 * Drives the scheduler's tick loop and cleanup loop against a real database and engine, and checks
 * the rows, log records and log files they leave behind. What a loop does itself, such as creating
 * a job row, logging a warning or purging, can be read as soon as StartScheduler, Tick or Advance
 * returns. What follows from a run, such as the job's final status and the stored next run, comes
 * later from the engine's side and is awaited with Eventually. Rows and settings have to be in
 * place before StartScheduler where the first cleanup pass or the first tick is to see them. The
 * cleanup tests share a small job history, and the parameterised ones break the database or switch
 * retention off before the start.
 */
#include "scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/thread.h"
#include "models/job.h"
#include "scheduler/cron.h"
#include "unit/scheduler/scheduler_fixture.h"

namespace tidewell::scheduler::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The next run stored for a run that ended at `ended`: counted from the
// start of that minute.
Time NextOf(const std::string& expr, Time ended) {
  return NextRun(ParseCron(expr).value(), std::chrono::floor<std::chrono::minutes>(ended)).value();
}

// A loop the system gives no thread is an error of Start, and neither loop
// runs then; a later scheduler starts as usual.
TEST_F(SchedulerTest, StartWithoutThreadsFailsAndRunsNoLoop) {
  // `after` is the number of thread starts that still succeed. With 0 the tick thread fails; with
  // 1 the tick thread starts and the cleanup thread fails, so Start has a running loop to take
  // back.
  for (const auto& [after, thread] :
       {std::pair{0, "scheduler tick"}, std::pair{1, "scheduler cleanup"}}) {
    SCOPED_TRACE(thread);
    Scheduler sched(*db_, *engine_, cfg_, SchedulerOptions{.clock = &clock_});
    FailThreadStartsForTesting(1, after);
    auto started = sched.Start();
    // Switched off before the assertions, since a failing ASSERT leaves the test at once and the
    // setting would reach later thread starts.
    FailThreadStartsForTesting(0);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              std::string("starting the ") + thread + " thread: resource temporarily unavailable");
  }
  // Settle inside StartScheduler wants exactly two waits, so a loop left over from a failed Start
  // would show up here as a third.
  StartScheduler();
}

TEST_F(SchedulerTest, StartsDueSchedulesAtTicksAndMovesTheirNextRun) {
  const Time start = clock_.Now();
  int64_t pair = AddPair();
  // Fell due two days ago, while the server was down: one job, not many.
  int64_t due = AddSchedule(pair, "*/15 * * * *", start - 48h);

  struct LeftAlone {
    std::string name;
    int64_t pair, schedule;
    std::optional<Time> next;
  };
  std::vector<LeftAlone> leftAlone;
  // The expression matches every minute, so the one thing that can hold a schedule back is the
  // condition it is named after.
  auto leave = [&](const std::string& name, bool pairEnabled, std::optional<Time> next,
                   bool enabled) {
    int64_t p = AddPair(pairEnabled);
    leftAlone.push_back({name, p, AddSchedule(p, "* * * * *", next, enabled), next});
  };
  leave("disabled schedule", true, start - 1h, false);
  leave("no next run", true, std::nullopt, true);
  leave("next run ahead", true, start + 1h, true);
  leave("disabled pair", false, start - 1h, true);

  StartScheduler();
  EXPECT_THAT(Jobs(pair), IsEmpty()) << "a tick ran at start";

  Tick();  // 10:03:27.5
  // The clock stays at 10:03:27.5 during the run, so this is also the time at which the run ends.
  const Time expected = NextOf("*/15 * * * *", clock_.Now());
  EXPECT_EQ(FormatDbTime(expected), "2031-03-14 10:15:00 +0000 UTC");
  // The next run is stored when the run ends, not when the tick creates the job, hence the wait.
  ASSERT_TRUE(Eventually([&] { return NextRunAt(due) == expected && RunsOver(); }));
  std::vector<JobRow> jobs = Jobs(pair);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].trigger, "scheduled");
  EXPECT_EQ(jobs[0].status, "success");
  for (const LeftAlone& c : leftAlone) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Jobs(c.pair), IsEmpty());
    EXPECT_EQ(NextRunAt(c.schedule), c.next);
  }

  // Not due again before 10:15; the disabled pair's schedule stays due
  // and starts at the first tick after the pair is enabled again.
  Sql("UPDATE sync_pairs SET enabled = 1 WHERE id = " + std::to_string(leftAlone[3].pair));
  Tick();  // 10:04:27.5
  EXPECT_EQ(Jobs(pair).size(), 1u);
  ASSERT_EQ(Jobs(leftAlone[3].pair).size(), 1u);
  EXPECT_EQ(Jobs(leftAlone[3].pair)[0].trigger, "scheduled");
  // This one is due at 11:02:27.5, still almost an hour ahead.
  EXPECT_THAT(Jobs(leftAlone[2].pair), IsEmpty());
  EXPECT_THAT(logs_.WithMsg("scheduler: job failed"), IsEmpty());
}

TEST_F(SchedulerTest, ScheduleWithUnparsableExpressionIsSkippedWithAWarningAnHour) {
  int64_t pair = AddPair();
  const Time next = clock_.Now() - 1h;
  // The cron parser takes no weekday names, so MON makes the whole expression invalid.
  int64_t broken = AddSchedule(pair, "0 3 * * MON", next);
  int64_t otherPair = AddPair();
  int64_t fine = AddSchedule(otherPair, "* * * * *", next);
  StartScheduler();

  auto warnings = [&] {
    return logs_.WithMsg("scheduler: skipping schedule with invalid cron expression");
  };
  for (int ticks = 1; ticks <= 3; ++ticks) Tick();
  ASSERT_TRUE(Eventually([&] { return RunsOver(); }));
  EXPECT_THAT(Jobs(pair), IsEmpty());
  // Without a valid expression there is no next run to work out, so the stored one stays as it was
  // and the schedule is due again at each tick.
  EXPECT_EQ(NextRunAt(broken), next);
  EXPECT_EQ(Jobs(otherPair).size(), 3u) << "the other schedule still runs";
  EXPECT_GT(NextRunAt(fine), next);
  auto first = warnings();
  ASSERT_EQ(first.size(), 1u) << "one warning for three ticks";
  EXPECT_EQ(first[0]["level"], "WARN");
  EXPECT_EQ(first[0]["schedule_id"], broken);
  EXPECT_EQ(first[0]["cron_expr"], "0 3 * * MON");
  EXPECT_THAT(first[0]["error"].get<std::string>(), HasSubstr("MON"));

  // An hour later it is reported again.
  Advance(57min);
  // The first warning came at 10:03:27.5 and the third tick at 10:05:27.5. After 57 minutes it is
  // 11:02:27.5, 59 minutes after the warning and too early for another; one minute more makes the
  // hour full.
  EXPECT_EQ(warnings().size(), 1u);
  Advance(1min);
  EXPECT_EQ(warnings().size(), 2u);
  EXPECT_THAT(Jobs(pair), IsEmpty());
}

TEST_F(SchedulerTest, ScheduleThatMatchesNoDateIsSkippedWithAWarningAnHour) {
  int64_t pair = AddPair();
  const Time next = clock_.Now() - 1h;
  // This expression parses, since 31 and 2 are each in range, but February has no 31st. It
  // therefore takes a different path, with a different message, from an expression that cannot be
  // parsed.
  int64_t never = AddSchedule(pair, "0 0 31 2 *", next);
  int64_t otherPair = AddPair();
  int64_t leapDay = AddSchedule(otherPair, "0 0 29 2 *", next);
  StartScheduler();

  auto warnings = [&] {
    return logs_.WithMsg("scheduler: skipping schedule whose cron expression matches no date");
  };
  for (int ticks = 1; ticks <= 3; ++ticks) Tick();
  ASSERT_TRUE(Eventually([&] { return RunsOver(); }));
  EXPECT_THAT(Jobs(pair), IsEmpty());
  EXPECT_EQ(NextRunAt(never), next) << "no made-up next run";
  // A rare date must not be taken for one that never comes: from March 2031 the next 29 February
  // is in 2032.
  ASSERT_TRUE(Eventually([&] { return NextRunAt(leapDay) == At("2032-02-29 00:00:00"); }));
  // No exact count here, because the ticks above do not wait for the runs. A tick that comes
  // before the first run has stored its next run finds the schedule still due and adds another
  // job.
  EXPECT_THAT(Jobs(otherPair), ::testing::Not(IsEmpty())) << "the other schedule still runs";
  auto first = warnings();
  ASSERT_EQ(first.size(), 1u) << "one warning for three ticks";
  EXPECT_EQ(first[0]["level"], "WARN");
  EXPECT_EQ(first[0]["schedule_id"], never);
  EXPECT_EQ(first[0]["cron_expr"], "0 0 31 2 *");

  Advance(57min);
  EXPECT_EQ(warnings().size(), 1u);
  Advance(1min);
  EXPECT_EQ(warnings().size(), 2u);
  EXPECT_THAT(Jobs(pair), IsEmpty());
}

TEST_F(SchedulerTest, UnreadableRowIsSkippedWithAWarningAndTheOthersStillRun) {
  int64_t pair = AddPair();
  int64_t broken = AddSchedule(pair, "* * * * *", clock_.Now());
  // AddSchedule takes a Time and could not write this text, so the row is changed afterwards. Year
  // 0000 is what the scheduler fails to read.
  Sql("UPDATE schedules SET next_run_at = '0000-01-01 00:00:00' WHERE id = " +
      std::to_string(broken));
  int64_t otherPair = AddPair();
  AddSchedule(otherPair, "* * * * *", clock_.Now());
  StartScheduler();

  Tick();
  Tick();
  ASSERT_TRUE(Eventually([&] { return Jobs(otherPair).size() == 2u && RunsOver(); }));
  EXPECT_THAT(Jobs(pair), IsEmpty());
  // One bad row must not fail the query for due schedules as a whole, which would hold up the
  // other pair too.
  EXPECT_THAT(logs_.WithMsg("scheduler: failed to get due schedules"), IsEmpty());
  auto warned = logs_.WithMsg("scheduler: skipping unreadable schedule");
  // Two ticks met the row, but it is reported once, like the other skipped schedules.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["schedule_id"], broken);
  EXPECT_THAT(warned[0]["error"].get<std::string>(), HasSubstr("0000-01-01"));
}

// Rows are written from outside, in any ISO-8601 form: each becomes due at
// the moment it names, not where it sorts as text.
TEST_F(SchedulerTest, NextRunInIsoFormsIsDueAtTheMomentItNames) {
  struct Case {
    std::string name, text;
    int dueAtTick;  // 1: 10:03:27.5, 2: 10:04:27.5
  };
  // "12:03:00+02:00" is 10:03:00 UTC and due at the first tick, though its text sorts after
  // 10:03:27.5. "09:04:00-01:00" is 10:04:00 UTC and due at the second, though its text sorts
  // before the first. The last case names the very moment of the second tick, which already counts
  // as due.
  const std::vector<Case> cases = {
      {"T and Z", "2031-03-14T10:03:00Z", 1},
      {"T, fraction and Z", "2031-03-14T10:03:27.25Z", 1},
      {"offset", "2031-03-14T12:03:00+02:00", 1},
      {"negative offset", "2031-03-14T09:04:00-01:00", 2},
      {"blank, no zone", "2031-03-14 10:04:00", 2},
      {"T and Z, later", "2031-03-14T10:04:27.5Z", 2},
  };
  std::vector<int64_t> pairs;
  for (const Case& c : cases) {
    pairs.push_back(AddPair());
    // After its run such a schedule is next due on 1 January, so a pair that ran at the first tick
    // still has one job after the second.
    int64_t schedule = AddSchedule(pairs.back(), "0 0 1 1 *", std::nullopt);
    Sql("UPDATE schedules SET next_run_at = '" + c.text +
        "' WHERE id = " + std::to_string(schedule));
  }
  StartScheduler();
  for (int tick = 1; tick <= 2; ++tick) {
    Tick();
    ASSERT_TRUE(Eventually([&] { return RunsOver(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name + ", tick " + std::to_string(tick));
      EXPECT_EQ(Jobs(pairs[i]).size(), cases[i].dueAtTick <= tick ? 1u : 0u);
    }
  }
}

// The next run counts from the minute in which the run ended, so a schedule
// runs at every tick its expression selects.
TEST_F(SchedulerTest, EveryMinuteRunsAtEveryTick) {
  struct Case {
    std::string expr;
    size_t jobsAfterFourTicks;  // ticks at 10:03, 10:04, 10:05, 10:06 (and 27.5 s)
  };
  const std::vector<Case> cases = {{"* * * * *", 4}, {"*/2 * * * *", 3}, {"*/5 * * * *", 2}};
  std::vector<int64_t> pairs;
  for (const Case& c : cases) {
    pairs.push_back(AddPair());
    AddSchedule(pairs.back(), c.expr, At("2031-03-14 10:00:00"));
  }
  StartScheduler();
  for (int tick = 0; tick < 4; ++tick) {
    Tick();
    // Waiting here lets each run end in the minute of its own tick. A run that ended after the
    // next move of the clock would count its next run from a later minute.
    ASSERT_TRUE(Eventually([&] { return RunsOver(); }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Jobs(pairs[i]).size(), cases[i].jobsAfterFourTicks) << cases[i].expr;
  }
}

TEST_F(SchedulerTest, TicksThatFallDueDuringALongPauseAreNotCaughtUp) {
  int64_t pair = AddPair();
  // Due at every tick.
  AddSchedule(pair, "* * * * *", clock_.Now());
  StartScheduler();
  // Ten tick times pass in one jump to 10:12:27.5, but the loop wakes once and makes one job. The
  // next run is then 10:13:00.
  Advance(10min);
  ASSERT_TRUE(Eventually([&] { return RunsOver(); }));
  EXPECT_EQ(Jobs(pair).size(), 1u);
  // The ticks stay on the minute grid counted from Start.
  Advance(59s);
  // It is 10:13:26.5 and the schedule has been due since 10:13:00, but the next tick on the grid
  // comes at 10:13:27.5.
  EXPECT_EQ(Jobs(pair).size(), 1u);
  Advance(1s);
  EXPECT_EQ(Jobs(pair).size(), 2u);
}

TEST_F(SchedulerTest, FailedRunIsLoggedAndStillRescheduled) {
  FailRsync(23);
  int64_t pair = AddPair();
  int64_t schedule = AddSchedule(pair, "30 * * * *", clock_.Now());
  StartScheduler();

  Tick();
  const Time expected = NextOf("30 * * * *", clock_.Now());
  // Once the next run is visible, the job's status and the log record are read without a further
  // wait, so both have to be written before the next run is stored.
  ASSERT_TRUE(Eventually([&] { return NextRunAt(schedule) == expected; }));
  std::vector<JobRow> jobs = Jobs(pair);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, "failed");
  auto failed = logs_.WithMsg("scheduler: job failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["job_id"], jobs[0].id);
  EXPECT_THAT(failed[0]["error"].get<std::string>(), HasSubstr("23"));
}

TEST_F(SchedulerTest, RunOutlastingTheNextTickGivesASkippedJobThatMovesTheNextRunFirst) {
  CloseGate();
  int64_t pair = AddPair();
  int64_t schedule = AddSchedule(pair, "0 * * * *", clock_.Now() - 1h);
  StartScheduler();

  Tick();  // 10:03:27.5: the first job starts and blocks
  ASSERT_EQ(Jobs(pair).size(), 1u);
  const int64_t first = Jobs(pair)[0].id;
  // The first run must be under way before the next tick, as the engine refuses the second job
  // because of it.
  ASSERT_TRUE(Eventually([&] { return Status(first) == "running"; }));

  Tick();  // 10:04:27.5: still due, so a second job, which the engine refuses
  std::vector<JobRow> jobs = Jobs(pair);
  ASSERT_EQ(jobs.size(), 2u);
  const int64_t second = jobs[1].id;
  EXPECT_EQ(jobs[1].trigger, "scheduled");
  // The first run is still blocked, so this value comes from the refused job, counted from 10:04.
  ASSERT_TRUE(Eventually([&] { return NextRunAt(schedule) == At("2031-03-14 11:00:00"); }));
  // The refused job ends at once and never started.
  EXPECT_EQ(Status(second), "cancelled");
  auto skipped = models::JobRepository(*db_).GetByID(second);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->ErrorMessage, "skipped: another run of this sync pair was in progress");
  EXPECT_FALSE(skipped->StartedAt.has_value());
  EXPECT_TRUE(skipped->FinishedAt.has_value());
  auto failed = logs_.WithMsg("scheduler: job failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["job_id"], second);
  EXPECT_THAT(failed[0]["error"].get<std::string>(), HasSubstr("already running"));

  // The first run ends after 11:00 and counts from its own end (the
  // schedule is switched off meanwhile so that no tick starts it again).
  Sql("UPDATE schedules SET enabled = 0 WHERE id = " + std::to_string(schedule));
  Advance(57min);  // 11:01:27.5
  ReleaseGate();
  ASSERT_TRUE(Eventually([&] {
    // The first run ends at 11:01:27.5, so it replaces the 11:00 stored by the refused job with
    // 12:00. This happens even though the schedule is disabled by now.
    return Status(first) == "success" && NextRunAt(schedule) == At("2031-03-14 12:00:00");
  }));
  EXPECT_EQ(logs_.WithMsg("scheduler: job failed").size(), 1u);
}

TEST_F(SchedulerTest, StopReturnsWhileAJobRunsAndLeavesItRunning) {
  CloseGate();
  int64_t pair = AddPair();
  int64_t schedule = AddSchedule(pair, "0 * * * *", clock_.Now());
  StartScheduler();
  EXPECT_EQ(logs_.WithMsg("scheduler started").size(), 1u);
  Tick();
  ASSERT_EQ(Jobs(pair).size(), 1u);
  const int64_t job = Jobs(pair)[0].id;
  ASSERT_TRUE(Eventually([&] { return Status(job) == "running"; }));

  // The gate is still closed, so Stop would hang here if it waited for the run.
  scheduler_->Stop();
  EXPECT_EQ(logs_.WithMsg("scheduler stopped").size(), 1u);
  EXPECT_EQ(Status(job), "running");

  // No loop is left: time passes without ticks, and the job goes on to its end.
  clock_.Advance(10min);
  // The clock is moved directly because the fixture's Advance expects two waiting loops. With both
  // loops gone, no wait may be pending.
  ASSERT_TRUE(clock_.Settle(0));
  ReleaseGate();
  const Time expected = NextOf("0 * * * *", clock_.Now());  // the run ends now
  // The stopped scheduler object still exists, and the end of a run it launched still stores the
  // next run.
  ASSERT_TRUE(Eventually([&] { return NextRunAt(schedule) == expected; }));
  EXPECT_EQ(Status(job), "success");
  EXPECT_EQ(Jobs(pair).size(), 1u);
}

// `breakage` is SQL run before the scheduler starts, and `msg` is the record each tick should then
// write. `withScheduleId` tells a failure of one schedule from a failure to read them at all.
struct TickFailureCase {
  std::string name;
  std::string breakage;
  std::string msg;
  bool withScheduleId;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const TickFailureCase& c, std::ostream* os) { *os << c.name; }

class TickFailureTest : public SchedulerTest,
                        public ::testing::WithParamInterface<TickFailureCase> {};

TEST_P(TickFailureTest, IsLoggedAtEveryTick) {
  const TickFailureCase& c = GetParam();
  int64_t pair = AddPair();
  int64_t schedule = AddSchedule(pair, "* * * * *", clock_.Now());
  Sql(c.breakage);
  StartScheduler();
  Tick();
  Tick();
  auto records = logs_.WithMsg(c.msg);
  // Unlike the warnings about a skipped schedule, these errors are not held back for an hour.
  ASSERT_EQ(records.size(), 2u) << "once per tick";
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_FALSE(records[0]["error"].get<std::string>().empty());
  if (c.withScheduleId) {
    EXPECT_EQ(records[0]["schedule_id"], schedule);
    EXPECT_THAT(records[0]["error"].get<std::string>(), HasSubstr("no new jobs"));
  } else {
    EXPECT_FALSE(records[0].contains("schedule_id"));
  }
  EXPECT_THAT(Jobs(pair), IsEmpty());
}

// Has to stand above INSTANTIATE_TEST_SUITE_P, which reads the list while the statics of this file
// are initialised in order.
const std::vector<TickFailureCase> kTickFailures = {
    {"SchedulesUnreadable", "ALTER TABLE schedules RENAME TO schedules_gone;",
     "scheduler: failed to get due schedules", false},
    {"JobRowsRefused",
     "CREATE TRIGGER no_jobs BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT, 'no new jobs'); END;",
     "scheduler: failed to create job", true},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, TickFailureTest, ::testing::ValuesIn(kTickFailures),
                         [](const auto& info) { return info.param.name; });

// History around the cut-off of a purge at the start moment with 30 days:
// 2031-02-12 10:02:27.5 UTC, which is 2031-02-13 00:02:27.5 at UTC+14.
class CleanupTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    pair_ = AddPair();
    // Created at the same time as the next job, but finished 2 minutes 27.5 seconds before the
    // cut-off, while that one finished 2 minutes 32.5 seconds after it. What decides is the finish
    // time, not the creation time.
    old_ = AddJob(pair_, "success", At("2031-02-12 09:00:00"), At("2031-02-12 10:00:00"));
    recent_ = AddJob(pair_, "failed", At("2031-02-12 09:00:00"), At("2031-02-12 10:05:00"));
    running_ = AddJob(pair_, "running", At("2030-01-01 00:00:00"), std::nullopt);
    queued_ = AddJob(pair_, "queued", At("2030-01-01 00:00:00"), std::nullopt);
    AddLogLine(old_, At("2031-02-12 09:59:00"));
    AddLogLine(old_, At("2031-02-12 09:59:30"));
    // Log lines go by their own age, so this one is purged although its job is unfinished and
    // stays.
    AddLogLine(running_, At("2030-06-01 00:00:00"));
    AddLogLine(recent_, At("2031-02-12 10:04:00"));
  }

  int64_t pair_ = 0, old_ = 0, recent_ = 0, running_ = 0, queued_ = 0;
};

TEST_F(CleanupTest, PurgesAtStartAndDailyComparingInUtc) {
  // Set before the start, because the first purge runs there. POSIX zone strings count offsets
  // west of UTC, so -14 means 14 hours ahead.
  ScopedTimeZone tz("<+14>-14");
  StartScheduler();

  auto purged = logs_.WithMsg("cleanup: purged old records");
  ASSERT_EQ(purged.size(), 1u);
  // The record's own time is copied in and the rest compared as text, so an extra or missing field
  // fails too. The three lines are two of old_ and one of running_; the date is the local one.
  EXPECT_EQ(purged[0].dump(), Json({{"time", purged[0]["time"]},
                                    {"level", "INFO"},
                                    {"msg", "cleanup: purged old records"},
                                    {"logs_deleted", 3},
                                    {"jobs_deleted", 1},
                                    {"before", "2031-02-13"}})
                                  .dump());
  EXPECT_FALSE(Exists("jobs", old_));
  EXPECT_TRUE(Exists("jobs", recent_)) << "finished after the cut-off in UTC";
  EXPECT_EQ(Count("job_logs"), 1);

  // A day later the next pass takes the job that has now grown old.
  Advance(24h);
  purged = logs_.WithMsg("cleanup: purged old records");
  ASSERT_EQ(purged.size(), 2u);
  EXPECT_EQ(purged[1]["logs_deleted"], 1);
  EXPECT_EQ(purged[1]["jobs_deleted"], 1);
  EXPECT_EQ(purged[1]["before"], "2031-02-14");
  EXPECT_FALSE(Exists("jobs", recent_));

  // Unfinished jobs are never purged, and a pass that deletes nothing is
  // silent.
  Advance(24h);
  EXPECT_EQ(logs_.WithMsg("cleanup: purged old records").size(), 2u);
  EXPECT_TRUE(Exists("jobs", running_));
  EXPECT_TRUE(Exists("jobs", queued_));
  EXPECT_EQ(Count("job_logs"), 0);
  scheduler_.reset();  // while the zone is still set
}

TEST_F(CleanupTest, DeletesTheLogFilesOfPurgedJobsOnly) {
  // Purged: old_, whose "file" cannot be deleted (it comes first), and two
  // later jobs, one with a file and one without.
  const Time longAgo = At("2031-01-01 00:00:00");
  const int64_t withFile = AddJob(pair_, "failed", longAgo, longAgo + 1min);
  const int64_t noFile = AddJob(pair_, "failed", longAgo, longAgo + 1min);
  auto logFile = [&](int64_t job) { return cfg_.LogsDir() + "/" + std::to_string(job) + ".log"; };
  // A folder with something in it cannot be removed as a file, which makes the deletion fail. This
  // call also creates the logs folder for the files written below.
  std::filesystem::create_directories(logFile(old_) + "/inside");
  for (int64_t job : {withFile, recent_, running_, queued_}) {
    tidewell::testing::WriteFile(logFile(job), "output\n");
  }
  const std::string unrelated = cfg_.LogsDir() + "/notes.txt";
  tidewell::testing::WriteFile(unrelated, "keep");

  StartScheduler();
  auto purged = logs_.WithMsg("cleanup: purged old records");
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0]["jobs_deleted"], 3);
  EXPECT_FALSE(Exists("jobs", noFile));
  // The failure on the log of old_ must not keep the files after it from being deleted.
  EXPECT_FALSE(std::filesystem::exists(logFile(withFile)));
  for (int64_t kept : {recent_, running_, queued_}) {
    EXPECT_TRUE(std::filesystem::exists(logFile(kept))) << kept;
  }
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  auto failed = logs_.WithMsg("cleanup: failed to delete job log file");
  ASSERT_EQ(failed.size(), 1u) << "a missing file is nothing to report";
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["job_id"], old_);
  EXPECT_THAT(failed[0]["error"].get<std::string>(), HasSubstr(logFile(old_)));
}

class RetentionOffTest : public CleanupTest, public ::testing::WithParamInterface<int> {};

TEST_P(RetentionOffTest, PurgesNothingAndLogsNothing) {
  // This takes effect because the scheduler is built later, in StartScheduler. Zero and negative
  // values both switch the purge off.
  cfg_.Scheduler.RetentionDays = GetParam();
  StartScheduler();
  Advance(24h);
  EXPECT_EQ(Count("jobs"), 4);
  EXPECT_EQ(Count("job_logs"), 4);
  for (const Json& r : logs_.Records()) {
    EXPECT_THAT(r["msg"].get<std::string>(), ::testing::Not(::testing::StartsWith("cleanup")));
  }
}

INSTANTIATE_TEST_SUITE_P(, RetentionOffTest, ::testing::Values(0, -7));

// `{running}` in `breakage` stands for the id of running_, which is not known until SetUp has
// added the row. The last two fields count the rows left after the pass, out of four jobs and four
// log lines.
struct CleanupFailureCase {
  std::string name;
  std::string breakage;
  std::string msg;
  int64_t jobsLeft, logsLeft;
};

void PrintTo(const CleanupFailureCase& c, std::ostream* os) { *os << c.name; }

// RAISE(ABORT) undoes the whole DELETE statement, so in the first case the two lines of old_ stay
// as well and all four are left. In the second, three old lines are gone before the delete of jobs
// fails, which leaves one.
const std::vector<CleanupFailureCase> kCleanupFailures = {
    // Only the unfinished job's old line resists, yet the old finished job,
    // which could go, is not purged in a pass whose lines failed.
    {"LogLinesKept",
     "CREATE TRIGGER keep_logs BEFORE DELETE ON job_logs WHEN OLD.job_id = {running} "
     "BEGIN SELECT RAISE(ABORT, 'kept'); END;",
     "cleanup: failed to purge old job logs", 4, 4},
    // Log lines already purged stay purged.
    {"JobsKept",
     "CREATE TRIGGER keep_jobs BEFORE DELETE ON jobs WHEN OLD.id <> {running} "
     "BEGIN SELECT RAISE(ABORT, 'kept'); END;",
     "cleanup: failed to purge old jobs", 4, 1},
};

class CleanupFailureTest : public CleanupTest,
                           public ::testing::WithParamInterface<CleanupFailureCase> {};

TEST_P(CleanupFailureTest, EndsThePassWithALog) {
  const CleanupFailureCase& c = GetParam();
  std::string breakage = c.breakage;
  // 9 is the length of "{running}". Each case must contain it, since replace throws when find has
  // found nothing.
  breakage.replace(breakage.find("{running}"), 9, std::to_string(running_));
  Sql(breakage);
  StartScheduler();
  auto records = logs_.WithMsg(c.msg);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_THAT(records[0]["error"].get<std::string>(), HasSubstr("kept"));
  // The pass ended at the first failure.
  EXPECT_EQ(logs_.Records().size(), 2u) << "scheduler started, and the failure";
  EXPECT_EQ(Count("jobs"), c.jobsLeft);
  EXPECT_EQ(Count("job_logs"), c.logsLeft);
}

INSTANTIATE_TEST_SUITE_P(, CleanupFailureTest, ::testing::ValuesIn(kCleanupFailures),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tidewell::scheduler::testing
