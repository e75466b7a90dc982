// What the engine reports of a job's end: the "job ended" record of a
// failed or cancelled job and the call of its observer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "syncengine/engine.h"
#include "syncengine/job_observer.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::IsEmpty;

// Keeps what it is told, with the job's stored status at that moment.
class RecordingObserver : public JobObserver {
 public:
  // Holds a reference, so the database has to outlive the observer.
  explicit RecordingObserver(db::DB& db) : db_(db) {}
  void JobEnded(const JobEnd& end) override {
    // Reads the row during the call itself, which is what shows whether the final status was
    // stored before the report. It happens outside the lock, which covers just the two appends.
    auto stored = models::JobRepository(db_).GetByID(end.job.ID);
    std::lock_guard lock(mu_);
    ends_.push_back(end);
    // Both lists grow under one lock, so equal positions belong to the same report. If the row
    // cannot be read, the placeholder makes the later comparison fail with a readable word.
    storedStatus_.push_back(stored ? stored->Status : "unreadable");
  }
  // Returns a copy made under the lock, so a test can go through it while a run in the background
  // may still report.
  std::vector<JobEnd> ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }
  std::vector<std::string> storedStatus() const {
    std::lock_guard lock(mu_);
    return storedStatus_;
  }

 private:
  db::DB& db_;
  mutable std::mutex mu_;
  std::vector<JobEnd> ends_;
  std::vector<std::string> storedStatus_;
};

// Attaches a recording observer to the fixture's engine for the length of each test, so tests
// compare the observer's list with the captured "job ended" records.
class JobEndTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because the next line uses its engine and database.
    EngineTest::SetUp();
    engine().SetObserver(&observer_.emplace(db()));
  }
  // The observer is a member of this derived class and is destroyed before the base's members;
  // detaching it keeps the engine from holding a pointer to a dead object.
  void TearDown() override { engine().SetObserver(nullptr); }

  std::optional<RecordingObserver> observer_;
};

TEST_F(JobEndTest, EveryFinalStatusIsReportedOnceAfterItIsStored) {
  struct Case {
    std::string name;
    std::string scenario;
    bool cancel;
    std::string wantStatus, wantCode, wantError;
  };
  // Exit status 23 fails a real run, and the text combines the code with rsync's error output. A
  // success carries neither code nor text.
  const std::vector<Case> cases = {
      {"failed manual run", "err 'disk full'; exit 23", false, "failed", "exit_code",
       "rsync exited with code 23: disk full"},
      {"cancelled", "wait_for never", true, "cancelled", "cancelled_user",
       "Job was cancelled by user"},
      {"success", "exit 0", false, "success", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetScenario(c.scenario);
    const int64_t pair = LocalPair();
    const int64_t job = NewJob(pair);
    // Observer and log capture are shared by the cases, so each one counts from where the last one
    // stopped.
    const size_t before = observer_->ends().size();
    const size_t recordsBefore = logs_.WithMsg("job ended").size();
    {
      BackgroundRun run(engine(), job, pair);
      if (c.cancel) {
        // Cancelling before the job runs would take another path, covered by a later test; waiting
        // for "running" makes sure a live run is hit.
        ASSERT_TRUE(Eventually([&] { return GetJob(job).Status == "running"; }));
        ASSERT_TRUE(engine().Cancel(job, pair, true));
      }
      (void)run.Join();
    }

    auto ends = observer_->ends();
    ASSERT_EQ(ends.size(), before + 1);
    const JobEnd& end = ends.back();
    EXPECT_EQ(end.job.ID, job);
    EXPECT_EQ(end.job.Status, c.wantStatus);
    EXPECT_EQ(end.job.ErrorCode.value_or(""), c.wantCode);
    EXPECT_TRUE(end.job.FinishedAt.has_value());
    EXPECT_EQ(end.error, c.wantError);
    EXPECT_EQ(observer_->storedStatus().back(), c.wantStatus);

    auto records = logs_.WithMsg("job ended");
    // A success reaches the observer but leaves no "job ended" record.
    if (c.wantStatus == "success") {
      EXPECT_EQ(records.size(), recordsBefore);
      continue;
    }
    ASSERT_EQ(records.size(), recordsBefore + 1);
    const Json& r = records.back();
    EXPECT_EQ(r["level"], "WARN");
    EXPECT_EQ(r["job_id"], job);
    EXPECT_EQ(r["sync_pair_id"], pair);
    EXPECT_EQ(r["status"], c.wantStatus);
    EXPECT_EQ(r["error_code"], c.wantCode);
    EXPECT_EQ(r["error"], c.wantError);
    // Comparing the whole list of keys fixes names and order, so a field added, dropped or moved
    // fails the test.
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "job_id", "sync_pair_id",
                                              "status", "error_code", "error"}));
  }
}

TEST_F(JobEndTest, ScheduledFailureIsLoggedToo) {
  fake_.SetScenario("exit 12");
  const int64_t pair = LocalPair();
  // Creates the job through the engine to give it the trigger "scheduled", which the report must
  // pass on.
  const int64_t job = tidewell::testing::OkValue(engine().CreateJob(pair, "scheduled"));
  ASSERT_FALSE(engine().Run({}, job, pair));
  auto records = logs_.WithMsg("job ended");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["job_id"], job);
  // at(0) throws if nothing was reported, where plain indexing would be undefined.
  EXPECT_EQ(observer_->ends().at(0).job.TriggerType, "scheduled");
}

TEST_F(JobEndTest, JobCancelledBeforeItsRunIsReported) {
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  // Writes the end straight to the database, so Run meets a job that is already cancelled. It must
  // not start it, yet still reports the end, with the stored "not today" as the error.
  ASSERT_TRUE(models::JobRepository(db()).UpdateStatus(job, "cancelled"));
  ASSERT_TRUE(models::JobRepository(db()).SetError(job, "cancelled_user", "not today"));
  ASSERT_FALSE(engine().Run({}, job, pair));
  ASSERT_EQ(observer_->ends().size(), 1u);
  EXPECT_EQ(observer_->ends()[0].error, "not today");
  auto records = logs_.WithMsg("job ended");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["status"], "cancelled");
}

TEST_F(JobEndTest, UnfinishedJobsAreNotReported) {
  // The run is given a pair that cannot be read: the job stays queued.
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  // Run fails, but the job has reached no final status, so there is no end to report.
  ASSERT_FALSE(engine().Run({}, job, pair + 100));
  EXPECT_THAT(observer_->ends(), IsEmpty());
  EXPECT_THAT(logs_.WithMsg("job ended"), IsEmpty());
}

// Jobs a crashed process left unfinished end at the next start-up; their
// end is reported like any other, and a job that had ended is not again.
TEST_F(JobEndTest, JobsRepairedAtStartUpAreReported) {
  const int64_t pair = LocalPair();
  // One job of each kind: running, queued and already ended. The first two must be closed and the
  // third left alone.
  const int64_t running = NewJob(pair);
  ASSERT_TRUE(models::JobRepository(db()).UpdateStatus(running, "running"));
  const int64_t queued = NewJob(pair);
  const int64_t done = NewJob(pair);
  ASSERT_TRUE(models::JobRepository(db()).UpdateStatus(done, "success"));

  engine().RepairInterruptedRuns();
  auto ends = observer_->ends();
  ASSERT_EQ(ends.size(), 2u);
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    // Reports come in the order the jobs were created, the running one first.
    EXPECT_EQ(ends[i].job.ID, (std::vector<int64_t>{running, queued})[i]);
    EXPECT_EQ(ends[i].job.Status, "cancelled");
    EXPECT_EQ(ends[i].job.ErrorCode, "cancelled_shutdown");
    EXPECT_EQ(ends[i].error, kMessageServerStopped);
  }
  auto records = logs_.WithMsg("job ended");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["job_id"], running);
  EXPECT_EQ(records[0]["error_code"], "cancelled_shutdown");

  // The first call left nothing unfinished, so a repeat must add no report.
  engine().RepairInterruptedRuns();
  EXPECT_EQ(observer_->ends().size(), 2u);
}

}  // namespace
}  // namespace tidewell::syncengine::testing
