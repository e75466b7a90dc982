/*
 * Tests the repository of per-job transfer figures on a migrated scratch database: storing and
 * replacing a row, losing it with its job, and the queries that list finished runs, sum up pairs
 * and count by status. Jobs are arranged with direct SQL through the fixture, figures go in
 * through Put, and results are read back through the repository or by SQL. A job must exist before
 * its figures can be stored, and an unknown figure is kept apart from 0.
 */
#include "models/job_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "models/job.h"

namespace tidewell::models {
namespace {

using testing::At;

// Figures of which only the bytes sent (and the file total) are known.
JobStats Sent(int64_t job, int64_t bytes, std::optional<int64_t> filesTotal = std::nullopt) {
  JobStats s;
  s.JobID = job;
  s.BytesSent = bytes;
  s.FilesTotal = filesTotal;
  return s;
}

class JobStatsRepositoryTest : public testing::DbTest {
 protected:
  // Made anew on each call; what one call stores reaches the next through the database.
  JobStatsRepository repo() { return JobStatsRepository(db()); }

  // A job of `pair` with the given status and times (nullptr: NULL).
  int64_t AddRun(int64_t pair, const std::string& status, const char* started,
                 const char* finished) {
    const int64_t job = AddJob(pair);
    // A null pointer becomes the bare word NULL; in quotes it would be stored as text.
    auto quoted = [](const char* t) {
      return t ? "'" + std::string(t) + "'" : std::string("NULL");
    };
    Sql("UPDATE jobs SET status = '" + status + "', started_at = " + quoted(started) +
        ", finished_at = " + quoted(finished) + " WHERE id = " + std::to_string(job));
    return job;
  }
};

TEST_F(JobStatsRepositoryTest, PutStoresUnknownFiguresAsNullAndReplaces) {
  const int64_t job = AddJob(AddPair());
  auto none = repo().Get(job);
  ASSERT_TRUE(none) << none.error().message();
  // Two layers: the outer tells whether the query worked, the inner whether a row was found.
  // Having no row is not an error.
  EXPECT_FALSE(*none);

  const JobStats first = Sent(job, 1200, 7);
  ASSERT_TRUE(repo().Put(first));
  // coalesce shows a stored NULL as 'null', so an unknown figure written as 0 would fail here.
  EXPECT_EQ(QueryText("SELECT coalesce(bytes_received, 'null') FROM job_stats"), "null");
  auto got = repo().Get(job);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, first);

  // Six different numbers, so two swapped columns would be noticed.
  const JobStats second{.JobID = job,
                        .BytesSent = 1,
                        .BytesReceived = 2,
                        .TotalSize = 3,
                        .FilesTotal = 4,
                        .FilesTransferred = 5,
                        .FilesDeleted = 6};
  ASSERT_TRUE(repo().Put(second));
  got = repo().Get(job);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, second);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM job_stats"), 1);
}

TEST_F(JobStatsRepositoryTest, PutForMissingJobFails) { EXPECT_FALSE(repo().Put(Sent(99, 1))); }

TEST_F(JobStatsRepositoryTest, RetentionTakesTheFiguresWithTheJob) {
  const int64_t pair = AddPair();
  const int64_t old = AddRun(pair, "success", "2020-01-01 00:00:00", "2020-01-01 00:01:00");
  const int64_t recent = AddRun(pair, "success", "2026-07-05 00:00:00", "2026-07-05 00:01:00");
  ASSERT_TRUE(repo().Put(Sent(old, 1)));
  ASSERT_TRUE(repo().Put(Sent(recent, 2)));
  // Only jobs are named here. The old one ended in 2020 and takes its figures along; the recent
  // one ended after the bound.
  ASSERT_TRUE(JobRepository(db()).DeleteFinishedBefore(At("2026-07-01 00:00:00")));
  EXPECT_EQ(QueryText("SELECT group_concat(job_id) FROM job_stats"), std::to_string(recent));
}

TEST_F(JobStatsRepositoryTest, FinishedSinceFiltersByPairAndTime) {
  const int64_t a = AddPair("a");
  const int64_t b = AddPair("b");
  const int64_t a1 = AddRun(a, "success", "2026-07-01 10:00:00", "2026-07-01 10:01:30");
  const int64_t a2 = AddRun(a, "failed", nullptr, "2026-07-02 10:00:00");
  // Has no end, so it is missing from the three results below.
  AddRun(a, "running", "2026-07-03 10:00:00", nullptr);
  const int64_t b1 = AddRun(b, "success", "2026-07-02 23:59:00", "2026-07-03 00:00:30");
  ASSERT_TRUE(repo().Put(Sent(a1, 500)));

  auto all = repo().FinishedSince(std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].JobID, a1);
  // From 10:00:00 to 10:01:30 is 90 seconds. The second job has no start, so its duration is
  // unknown, and only the first has figures stored.
  EXPECT_EQ((*all)[0].DurationSeconds, 90);
  EXPECT_EQ((*all)[0].BytesSent, 500);
  EXPECT_EQ((*all)[1].JobID, a2);
  EXPECT_FALSE((*all)[1].DurationSeconds);
  EXPECT_FALSE((*all)[1].BytesSent);
  EXPECT_EQ((*all)[2].DurationSeconds, 90);

  auto ofA = repo().FinishedSince(a, std::nullopt);
  ASSERT_TRUE(ofA);
  EXPECT_EQ(ofA->size(), 2u);
  // The bound includes the jobs of its own second.
  auto recent = repo().FinishedSince(std::nullopt, At("2026-07-02 10:00:00 +0000 UTC"));
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].JobID, a2);
  EXPECT_EQ((*recent)[1].JobID, b1);
}

TEST_F(JobStatsRepositoryTest, PairSummariesGiveLastRunLastSuccessAndFirstStart) {
  const int64_t never = AddPair("never");
  const int64_t busy = AddPair("busy");
  const int64_t failing = AddPair("failing");
  Sql("UPDATE sync_pairs SET enabled = 0 WHERE id = " + std::to_string(failing));
  AddRun(busy, "success", "2026-07-01 10:00:00", "2026-07-01 10:00:20");
  const int64_t last = AddRun(busy, "failed", "2026-07-02 10:00:00", "2026-07-02 10:00:05");
  // Started latest but has not finished, so the failed run before it remains the last run.
  AddRun(busy, "running", "2026-07-03 10:00:00", nullptr);
  ASSERT_TRUE(repo().Put(Sent(last, 42)));
  // A queued run has no start; the first start expected below comes from the failed one.
  AddRun(failing, "queued", nullptr, nullptr);
  AddRun(failing, "failed", "2026-06-01 08:00:00", "2026-06-01 08:00:01");

  auto got = repo().PairSummaries();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  // A pair that never ran is still listed, with its three optional fields empty.
  const PairRunSummary& n = (*got)[0];
  EXPECT_EQ(n.SyncPairID, never);
  EXPECT_EQ(n.Name, "never");
  EXPECT_TRUE(n.Enabled);
  EXPECT_FALSE(n.LastRun);
  EXPECT_FALSE(n.LastSuccessAt);
  EXPECT_FALSE(n.FirstStartedAt);

  const PairRunSummary& b = (*got)[1];
  ASSERT_TRUE(b.LastRun);
  EXPECT_EQ(b.LastRun->JobID, last);
  EXPECT_EQ(b.LastRun->Status, "failed");
  EXPECT_EQ(b.LastRun->DurationSeconds, 5);
  EXPECT_EQ(b.LastRun->BytesSent, 42);
  EXPECT_EQ(b.LastSuccessAt, At("2026-07-01 10:00:20"));
  EXPECT_EQ(b.FirstStartedAt, At("2026-07-01 10:00:00"));

  const PairRunSummary& f = (*got)[2];
  // Disabled pairs are listed too, so a caller has to look at this field to tell them apart.
  EXPECT_FALSE(f.Enabled);
  ASSERT_TRUE(f.LastRun);
  EXPECT_FALSE(f.LastRun->BytesSent);
  EXPECT_FALSE(f.LastSuccessAt);
  EXPECT_EQ(f.FirstStartedAt, At("2026-06-01 08:00:00"));
}

TEST_F(JobStatsRepositoryTest, CountByStatusKeepsTheOrderAsked) {
  const int64_t pair = AddPair();
  AddRun(pair, "success", nullptr, "2026-07-01 10:00:00");
  AddRun(pair, "success", nullptr, "2026-07-01 11:00:00");
  AddRun(pair, "failed", nullptr, "2026-07-01 12:00:00");
  // The counts follow the list that was asked for, and a status without jobs gives 0 instead of
  // being left out, so callers can match the two by index.
  auto got = repo().CountByStatus({"failed", "cancelled", "success"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<int64_t>{1, 0, 2}));
}

}  // namespace
}  // namespace tidewell::models
