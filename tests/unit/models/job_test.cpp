/*
 * Runs JobRepository against a real database through the DbTest fixture: rows are made with
 * AddPair and AddJob, changed through the repository or with raw SQL, then read back through
 * GetByID or plain queries. Raw SQL backdates stored times, because the database's own timestamps
 * count whole seconds and two quick writes could look the same. The earlier tests pin when
 * started_at and finished_at are written; the later ones pin which jobs the clean-up, shutdown and
 * latest-job calls pick. UpdateStatus serves as set-up for those later tests, so a change to its
 * time rules can fail several of them at once.
 */
#include "models/job.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db_fixture.h"
#include "models/job_log.h"

namespace tidewell::models {
namespace {

using testing::At;

class JobRepositoryTest : public testing::DbTest {
 protected:
  // Builds a new repository on the fixture's database for each call, so whatever carries over
  // between two calls in a test lives in the database and not in a repository object.
  JobRepository repo() { return JobRepository(db()); }

  // Returns the stored text of one column, bypassing the repository's parsing. The column name is
  // pasted into the SQL, so pass fixed names. An SQL NULL arrives as the text "NULL", which the
  // time-rule test relies on.
  std::string Column(int64_t job, const std::string& column) {
    return QueryText("SELECT " + column + " FROM jobs WHERE id = " + std::to_string(job));
  }
};

TEST_F(JobRepositoryTest, CreateGetAndSetters) {
  const int64_t pair = AddPair();
  auto id = repo().Create(pair, "scheduled", "queued");
  ASSERT_TRUE(id) << id.error().message();

  auto job = repo().GetByID(*id);
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->ID, *id);
  EXPECT_EQ(job->SyncPairID, pair);
  EXPECT_EQ(job->TriggerType, "scheduled");
  EXPECT_EQ(job->Status, "queued");
  // The optionals are joined with ||, so this passes only when all five are unset on a new job.
  EXPECT_FALSE(job->StartedAt || job->FinishedAt || job->LogFile || job->ErrorMessage ||
               job->ErrorCode);
  // Compared with the stored text rather than the clock, so the result does not depend on when the
  // test runs.
  EXPECT_EQ(job->CreatedAt, At(Column(*id, "created_at")));

  ASSERT_TRUE(repo().SetLogFile(*id, "/data/logs/1.log"));
  ASSERT_TRUE(repo().SetError(*id, "exit_code", "rsync exited with code 23"));
  job = repo().GetByID(*id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->LogFile, "/data/logs/1.log");
  EXPECT_EQ(job->ErrorCode, "exit_code");
  EXPECT_EQ(job->ErrorMessage, "rsync exited with code 23");

  // pair is the newest pair, so pair + 1 names no row and the insert must be refused.
  EXPECT_FALSE(repo().Create(pair + 1, "manual", "queued")) << "a pair that does not exist";
}

TEST_F(JobRepositoryTest, MissingJob) {
  auto got = repo().GetByID(5);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(db::kNoRows));
  // Writes to an id without a row succeed and change nothing; only the read reports kNoRows. The
  // count below shows that none of them inserted a job.
  EXPECT_TRUE(repo().UpdateStatus(5, "running"));
  EXPECT_TRUE(repo().SetLogFile(5, "x"));
  EXPECT_TRUE(repo().SetError(5, "c", "m"));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM jobs"), 0);
}

// Pins how a new status touches the two time columns. waking_up and running fill started_at only
// if it is NULL, a final status overwrites finished_at, and queued or an unknown word leaves both
// alone. For example, cancelled on a job with both columns at kOld keeps the 2001 start but moves
// the finish to now.
TEST_F(JobRepositoryTest, UpdateStatusTimeRules) {
  // Far enough in the past that a kept value cannot be mistaken for one written during the test.
  constexpr const char* kOld = "2001-02-03 04:05:06";
  // What a column must hold after the update.
  enum class After { kNull, kKept, kNow };
  struct Case {
    std::string status;
    const char* startedBefore;   // nullptr: NULL
    const char* finishedBefore;  // nullptr: NULL
    After started;
    After finished;
  };
  const std::vector<Case> cases = {
      {"waking_up", nullptr, nullptr, After::kNow, After::kNull},
      {"running", nullptr, nullptr, After::kNow, After::kNull},
      {"running", kOld, nullptr, After::kKept, After::kNull},
      {"waking_up", kOld, nullptr, After::kKept, After::kNull},
      {"success", kOld, nullptr, After::kKept, After::kNow},
      {"failed", nullptr, nullptr, After::kNull, After::kNow},
      {"cancelled", kOld, kOld, After::kKept, After::kNow},
      {"queued", nullptr, kOld, After::kNull, After::kKept},
      {"something else", kOld, kOld, After::kKept, After::kKept},
  };
  const int64_t pair = AddPair();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " with started " + (c.startedBefore ? c.startedBefore : "NULL") +
                 ", finished " + (c.finishedBefore ? c.finishedBefore : "NULL"));
    const int64_t job = AddJob(pair);
    // Makes an SQL literal: text gets single quotes, nullptr becomes a bare NULL. Nothing is
    // escaped, so the text must not contain a quote itself.
    auto quoted = [](const char* v) {
      return v ? "'" + std::string(v) + "'" : std::string("NULL");
    };
    Sql("UPDATE jobs SET started_at = " + quoted(c.startedBefore) +
        ", finished_at = " + quoted(c.finishedBefore) + " WHERE id = " + std::to_string(job));
    // Must be read before the update. It comes from the same clock in the same format as the
    // columns, and that format sorts as text in time order, so >= on strings works below.
    const std::string now = QueryText("SELECT CURRENT_TIMESTAMP");

    ASSERT_TRUE(repo().UpdateStatus(job, c.status));
    EXPECT_EQ(Column(job, "status"), c.status);
    for (auto [column, after] :
         {std::pair{"started_at", c.started}, std::pair{"finished_at", c.finished}}) {
      const std::string value = Column(job, column);
      switch (after) {
        case After::kNull:
          EXPECT_EQ(value, "NULL") << column;
          break;
        case After::kKept:
          EXPECT_EQ(value, kOld) << column;
          break;
        case After::kNow:
          // The database's own UTC text, written during the update.
          EXPECT_GE(value, now) << column;
          // The length check is needed beside the comparison: the text "NULL" also sorts after any
          // timestamp, since 'N' is greater than a digit. 19 characters is "YYYY-MM-DD HH:MM:SS"
          // without fraction or zone.
          EXPECT_EQ(value.size(), 19u) << column << ": " << value;
          break;
      }
    }
  }
}

// Takes one job through waking_up, running, failed and cancelled, to show that the time rules hold
// across a sequence of updates and not just for single ones.
TEST_F(JobRepositoryTest, FirstStartStaysAndLastFinishWins) {
  const int64_t job = AddJob(AddPair());
  ASSERT_TRUE(repo().UpdateStatus(job, "waking_up"));
  // Move the recorded times into the past so a later write is visible.
  Sql("UPDATE jobs SET started_at = '2020-01-01 00:00:00'");
  // started_at is already set to 2020 here, so running must leave it; a rewrite would show as a
  // current time in the StartedAt check.
  ASSERT_TRUE(repo().UpdateStatus(job, "running"));
  ASSERT_TRUE(repo().UpdateStatus(job, "failed"));
  Sql("UPDATE jobs SET finished_at = '2020-01-01 00:00:10'");
  // A job that already has a final status can still be given another, and finished_at is then
  // written again.
  ASSERT_TRUE(repo().UpdateStatus(job, "cancelled"));

  auto got = repo().GetByID(job);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Status, "cancelled");
  EXPECT_EQ(got->StartedAt, At("2020-01-01 00:00:00"));
  ASSERT_TRUE(got->FinishedAt.has_value());
  EXPECT_GT(*got->FinishedAt, At("2020-01-01 00:00:10"));
}

// Deletion goes by finished_at and not by created_at: the first row dates from 2000 but has no
// finish time, so it stays.
TEST_F(JobRepositoryTest, DeleteFinishedBeforeKeepsUnfinishedJobsAndCascadesLines) {
  const int64_t pair = AddPair();
  struct Row {
    const char* created;
    const char* finished;  // nullptr: never finished
    bool deleted;
  };
  const std::vector<Row> rows = {
      {"2000-01-01 00:00:00", nullptr, false},                // ancient but unfinished
      {"2000-01-01 00:00:00", "2000-01-01 00:05:00", true},   // finished long ago
      {"2026-06-30 23:00:00", "2026-06-30 23:59:59", true},   // a second before the cut-off
      {"2026-07-01 00:00:00", "2026-07-01 00:00:01", false},  // a second after it
      {"2026-07-05 00:00:00", "2026-07-05 01:00:00", false},  // recent
  };
  JobLogRepository logs(db());
  std::vector<int64_t> ids;
  for (const auto& r : rows) {
    const int64_t job = AddJob(pair);
    ids.push_back(job);
    Sql(std::string("UPDATE jobs SET created_at = '") + r.created +
        "', finished_at = " + (r.finished ? "'" + std::string(r.finished) + "'" : "NULL") +
        " WHERE id = " + std::to_string(job));
    // Two log lines per job, so a later count of 2 or 0 tells whether the lines stayed or went
    // with their job.
    ASSERT_TRUE(logs.InsertBatch(job, "stdout", {"one", "two"}));
  }

  auto deleted = repo().DeleteFinishedBefore(At("2026-07-01 00:00:00"));
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The order of the returned ids is not part of the contract tested here. Sorting makes them
  // comparable with ids[1] and ids[2], which rise in insertion order.
  std::sort(deleted->begin(), deleted->end());
  EXPECT_EQ(*deleted, (std::vector<int64_t>{ids[1], ids[2]}));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(repo().GetByID(ids[i]).has_value(), !rows[i].deleted);
    auto count = logs.CountByJobID(ids[i]);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, rows[i].deleted ? 0 : 2);
  }
  // The same cut-off again finds nothing, which is a success with an empty list and not an error.
  auto again = repo().DeleteFinishedBefore(At("2026-07-01 00:00:00"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(JobRepositoryTest, EndUnfinishedEndsOnlyJobsWithoutAFinalStatus) {
  const int64_t pair = AddPair();
  const std::vector<std::string> statuses = {"queued",  "waking_up", "running",
                                             "success", "failed",    "cancelled"};
  std::vector<int64_t> ids;
  for (const std::string& status : statuses) {
    const int64_t job = AddJob(pair);
    ids.push_back(job);
    // Setting the status through UpdateStatus also fills the times: the last three jobs get a
    // finish time, waking_up and running get a start time, and queued gets neither.
    ASSERT_TRUE(repo().UpdateStatus(job, status));
  }
  // Touches just the jobs that are already final. Afterwards a finish time of exactly 2020 marks a
  // job that EndUnfinished left alone, and a later one marks a job it ended.
  Sql("UPDATE jobs SET finished_at = '2020-01-01 00:00:00' WHERE finished_at IS NOT NULL");

  auto ended = repo().EndUnfinished("cancelled", "cancelled_shutdown", "server stopped");
  ASSERT_TRUE(ended) << ended.error().message();
  // The first three statuses are the unfinished ones. The result is not sorted here, so the ids
  // must come back in ascending order.
  EXPECT_EQ(*ended, std::vector<int64_t>(ids.begin(), ids.begin() + 3));
  for (size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(statuses[i]);
    auto job = repo().GetByID(ids[i]);
    ASSERT_TRUE(job);
    ASSERT_TRUE(job->FinishedAt.has_value());
    if (i < 3) {
      EXPECT_EQ(job->Status, "cancelled");
      EXPECT_EQ(job->ErrorCode, "cancelled_shutdown");
      EXPECT_EQ(job->ErrorMessage, "server stopped");
      EXPECT_GT(*job->FinishedAt, At("2020-01-01 00:00:00"));
      // Index 0 is the queued job. Ending it must not invent a start time, while the other two
      // keep the one they got from UpdateStatus.
      EXPECT_EQ(job->StartedAt.has_value(), i > 0) << "a queued job never started";
    } else {
      EXPECT_EQ(job->Status, statuses[i]);
      EXPECT_EQ(job->ErrorCode, std::nullopt);
      EXPECT_EQ(*job->FinishedAt, At("2020-01-01 00:00:00"));
    }
  }
  auto again = repo().EndUnfinished("cancelled", "cancelled_shutdown", "server stopped");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

// Sentinels written from outside at the ends of the four-digit years do not
// break the list.
TEST_F(JobRepositoryTest, TimesAtTheEndsOfTheYearRangeAreRead) {
  const int64_t job = AddJob(AddPair());
  // The values mix two spellings, a space without a zone and "T" with "Z", and GetByID has to
  // parse all three columns to succeed.
  Sql("UPDATE jobs SET created_at = '9999-12-31 00:00:00', started_at = '0001-01-01 00:00:00', "
      "finished_at = '0001-01-01T00:00:01Z' WHERE id = " +
      std::to_string(job));
  auto got = repo().GetByID(job);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(FormatRfc3339(got->CreatedAt), "9999-12-31T00:00:00Z");
  EXPECT_EQ(got->StartedAt, kEarliestTime);
  // The filtered list comes from JobLogRepository, so the same extreme times are checked on that
  // reading path too.
  auto page = JobLogRepository(db()).GetAllFiltered(10, 0, {});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Jobs.size(), 1u);
  EXPECT_EQ(page->Jobs[0].CreatedAt, got->CreatedAt);
}

// SetError replaces code and message together. Without that, the old "exit_code" would stay beside
// the message "skipped".
TEST_F(JobRepositoryTest, SetErrorWithoutCodeStoresNull) {
  const int64_t job = AddJob(AddPair());
  ASSERT_TRUE(repo().SetError(job, "exit_code", "first"));
  ASSERT_TRUE(repo().SetError(job, std::nullopt, "skipped"));
  auto got = repo().GetByID(job);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ErrorCode, std::nullopt);
  EXPECT_EQ(got->ErrorMessage, "skipped");
}

TEST_F(JobRepositoryTest, LatestJobsOfAPair) {
  const int64_t pair = AddPair("a");
  const int64_t other = AddPair("b");
  // Reduces a lookup to a job id, with 0 for no job. The lookups return a result around an
  // optional, so finding nothing is a success; a real error fails the test and also gives 0.
  auto latest = [&](auto&& get) {
    auto job = get();
    EXPECT_TRUE(job) << job.error().message();
    return job && *job ? (*job)->ID : 0;
  };
  EXPECT_EQ(latest([&] { return repo().LatestOfPair(pair); }), 0);

  const int64_t failed = AddJob(pair);
  ASSERT_TRUE(repo().UpdateStatus(failed, "failed"));
  const int64_t succeeded = AddJob(pair);
  ASSERT_TRUE(repo().UpdateStatus(succeeded, "success"));
  const int64_t failedAgain = AddJob(pair);
  ASSERT_TRUE(repo().UpdateStatus(failedAgain, "failed"));
  ASSERT_TRUE(repo().SetError(failedAgain, "exit_code", "rsync exited with code 23"));
  // Written after the error of the newer job on purpose: the lookup by error code must still
  // return failedAgain, so the order of the jobs decides and not the order of the writes.
  ASSERT_TRUE(repo().SetError(failed, "exit_code", "rsync exited with code 12"));
  const int64_t running = AddJob(pair);
  ASSERT_TRUE(repo().UpdateStatus(running, "running"));
  // This is the newest job overall but belongs to the other pair, so a lookup that ignored the
  // pair would return it.
  ASSERT_TRUE(repo().UpdateStatus(AddJob(other), "success"));

  EXPECT_EQ(latest([&] { return repo().LatestOfPair(pair); }), running);
  // The running job is newer but has no finish, so the lookup passes over it to the second failed
  // job.
  EXPECT_EQ(latest([&] { return repo().LatestFinishedOfPair(pair); }), failedAgain);
  EXPECT_EQ(latest([&] { return repo().LatestOfPairWithStatus(pair, "success"); }), succeeded);
  EXPECT_EQ(latest([&] { return repo().LatestOfPairWithStatus(pair, "cancelled"); }), 0);
  EXPECT_EQ(latest([&] { return repo().LatestOfPairWithErrorCode(pair, "exit_code"); }),
            failedAgain);
  EXPECT_EQ(latest([&] { return repo().LatestOfPairWithErrorCode(pair, "wol_timeout"); }), 0);
  EXPECT_EQ(latest([&] { return repo().LatestOfPairWithErrorCode(other, "exit_code"); }), 0);
}

}  // namespace
}  // namespace tidewell::models
