/*
 * Runs JobLogRepository against the database that the DbTest fixture supplies, and checks its
 * results both through its own reads and through raw SQL. Rows are built from the outside in: a
 * sync pair, then a job, then its log lines, since foreign keys tie them together. Raw statements
 * also create states that the repository calls here do not, such as a refusing trigger, back-dated
 * lines or a NULL timestamp. The JSON test at the end works on a record in memory and needs no
 * database.
 */
#include "models/job_log.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

using testing::At;

class JobLogRepositoryTest : public testing::DbTest {
 protected:
  // Builds a new repository on every call, so a check cannot lean on state held in a repository
  // object; what carries over between calls is in the database.
  JobLogRepository repo() { return JobLogRepository(db()); }
};

// The suffix counts from zero and so equals the line's index in the batch: Numbered("l", 5) gives
// l0 to l4. An n of zero or less gives an empty vector.
std::vector<std::string> Numbered(const std::string& prefix, int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

TEST_F(JobLogRepositoryTest, InsertBatchStoresLinesInOrderWithConsecutiveIds) {
  const int64_t job = AddJob(AddPair());
  // The empty string in the middle must be stored as a line of its own, not dropped.
  ASSERT_TRUE(repo().InsertBatch(job, "stdout", {"first", "", "third"}));
  ASSERT_TRUE(repo().InsertBatch(job, "stderr", {"oops"}));

  auto lines = repo().GetByJobID(job, 0, 0);
  // The streamed text is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines->size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"stdout", "first"}, {"stdout", ""}, {"stdout", "third"}, {"stderr", "oops"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const JobLog& l = (*lines)[i];
    EXPECT_EQ(l.JobID, job);
    // Compared with the first id, so the starting id does not matter. The stderr line comes from a
    // second batch and must still be first id + 3.
    EXPECT_EQ(l.ID, (*lines)[0].ID + static_cast<int64_t>(i));
    EXPECT_EQ(std::pair(l.Stream, l.Content), want[i]);
    EXPECT_EQ(l.Timestamp,
              At(QueryText("SELECT timestamp FROM job_logs WHERE id = " + std::to_string(l.ID))));
  }
}

TEST_F(JobLogRepositoryTest, EmptyBatchTouchesNothing) {
  // Job 999 does not exist: any statement would break the foreign key.
  EXPECT_TRUE(repo().InsertBatch(999, "stdout", {}));
  // Shows that job 999 really is refused, which is what gives the success of the empty batch its
  // meaning.
  EXPECT_FALSE(repo().InsertBatch(999, "stdout", {"x"}));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM job_logs"), 0);
}

TEST_F(JobLogRepositoryTest, FailingInsertLeavesNoLineOfTheBatch) {
  const int64_t job = AddJob(AddPair());
  // ABORT undoes the failing statement but keeps earlier statements of an open transaction, so
  // lines inserted one by one before the refusal need an explicit rollback.
  Sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON job_logs WHEN NEW.content = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  ASSERT_TRUE(repo().InsertBatch(job, "stdout", {"before"}));

  auto failed = repo().InsertBatch(job, "stdout", {"one", "two", "boom", "four"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("boom refused"), std::string::npos)
      << failed.error().message();
  // Only "before" may remain; a count of 3 would mean that "one" and "two" had survived.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM job_logs"), 1);

  // The connection went back to the pool without an open transaction: the
  // next batch commits and another connection sees it.
  ASSERT_TRUE(repo().InsertBatch(job, "stdout", {"after"}));
  auto lines = repo().GetByJobID(job, 10, 0);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].Content, "before");
  EXPECT_EQ((*lines)[1].Content, "after");
}

TEST_F(JobLogRepositoryTest, GetByJobIDLimitsAndOffsets) {
  const int64_t job = AddJob(AddPair());
  const int64_t other = AddJob(AddPair("other"));
  // The other job gets lines before and after this job's, so a read without the job filter would
  // pick up foreign content.
  ASSERT_TRUE(repo().InsertBatch(other, "stdout", {"not mine"}));
  // Five lines more than the largest page of 10000, so the cap on the limit is visible and offsets
  // beyond it still find lines.
  ASSERT_TRUE(repo().InsertBatch(job, "stdout", Numbered("line ", 10005)));
  ASSERT_TRUE(repo().InsertBatch(other, "stdout", {"not mine either"}));

  struct Case {
    int64_t limit, offset;
    size_t count;
    int first;  // index of the first line returned
  };
  // Limits of zero or below mean 1000, and limits above 10000 are cut to 10000. Offsets count
  // within the job: 10003 of 10005 lines leaves two, although ten were asked for. A negative
  // offset reads from the start, and one past the last line gives an empty list, not an error.
  const std::vector<Case> cases = {
      {0, 0, 1000, 0},       {-5, 0, 1000, 0},     {20000, 0, 10000, 0},
      {10000, 0, 10000, 0},  {10001, 0, 10000, 0}, {3, 10000, 3, 10000},
      {10, 10003, 2, 10003}, {10, -3, 10, 0},      {10, 10005, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + " offset " + std::to_string(c.offset));
    auto lines = repo().GetByJobID(job, c.limit, c.offset);
    ASSERT_TRUE(lines) << lines.error().message();
    ASSERT_EQ(lines->size(), c.count);
    for (size_t i = 0; i < lines->size(); ++i) {
      ASSERT_EQ((*lines)[i].Content, "line " + std::to_string(c.first + static_cast<int>(i)));
    }
  }
}

TEST_F(JobLogRepositoryTest, CountAndDeleteBefore) {
  const int64_t pair = AddPair();
  const int64_t quiet = AddJob(pair);
  const int64_t busy = AddJob(pair);
  // A job without lines counts as 0, not as an error.
  auto none = repo().CountByJobID(quiet);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);

  ASSERT_TRUE(repo().InsertBatch(busy, "stdout", Numbered("l", 5)));
  // l0 to l2 fall before the cut-off and l3 and l4 after it, with l2 one second short of midnight
  // and l3 one second past it. A line stamped exactly at the cut-off is not covered.
  Sql("UPDATE job_logs SET timestamp = '2026-06-01 10:00:00' WHERE content IN ('l0', 'l1')");
  Sql("UPDATE job_logs SET timestamp = '2026-06-30 23:59:59' WHERE content = 'l2'");
  Sql("UPDATE job_logs SET timestamp = '2026-07-01 00:00:01' WHERE content IN ('l3', 'l4')");

  auto deleted = repo().DeleteBefore(At("2026-07-01 00:00:00"));
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(*deleted, 3);
  auto left = repo().CountByJobID(busy);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 2);
  EXPECT_TRUE(JobRepository(db()).GetByID(busy)) << "the job itself stays";
}

TEST_F(JobLogRepositoryTest, UnreadableTimestampFailsTheRead) {
  const int64_t job = AddJob(AddPair());
  ASSERT_TRUE(repo().InsertBatch(job, "stdout", {"a", "b"}));
  // Line "a" stays readable, yet the read must fail as a whole instead of returning a shortened
  // list.
  Sql("UPDATE job_logs SET timestamp = NULL WHERE content = 'b'");
  EXPECT_FALSE(repo().GetByJobID(job, 10, 0));
}

TEST_F(JobLogRepositoryTest, ConcurrentBatchesStayContiguous) {
  constexpr int kThreads = 8;
  constexpr int kBatches = 25;
  constexpr int kLines = 20;
  const int64_t pair = AddPair();
  std::vector<int64_t> jobs;
  for (int t = 0; t < kThreads; ++t) jobs.push_back(AddJob(pair));

  // One slot per thread, sized before the threads start, so each writer touches only its own
  // element and no lock is needed.
  std::vector<std::string> failures(kThreads);
  {
    // A jthread joins in its destructor, so the end of this block waits for all writers. The reads
    // below depend on that.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the threads run; what is captured
      // by reference outlives them.
      writers.emplace_back([&, t] {
        JobLogRepository repo(db());
        for (int b = 0; b < kBatches; ++b) {
          auto r = repo.InsertBatch(
              jobs[t], "stdout",
              Numbered("t" + std::to_string(t) + "b" + std::to_string(b) + "-", kLines));
          if (!r) {
            failures[t] = r.error().message();
            return;
          }
        }
      });
    }
  }
  for (const auto& f : failures) ASSERT_EQ(f, "");

  // Each batch must occupy kLines consecutive ids, in its own order.
  std::map<std::string, std::vector<int64_t>> idsByBatch;
  for (int t = 0; t < kThreads; ++t) {
    auto lines = repo().GetByJobID(jobs[t], 10000, 0);
    ASSERT_TRUE(lines) << lines.error().message();
    ASSERT_EQ(lines->size(), static_cast<size_t>(kBatches * kLines));
    for (const auto& l : *lines) {
      // "t3b7-12" splits into batch "t3b7" and index 12. The index must equal the number of ids
      // already gathered for that batch, so a lost or misplaced line shows at once.
      const std::string batch = l.Content.substr(0, l.Content.find('-'));
      const int index = std::stoi(l.Content.substr(l.Content.find('-') + 1));
      auto& ids = idsByBatch[batch];
      ASSERT_EQ(static_cast<int>(ids.size()), index) << l.Content;
      ids.push_back(l.ID);
    }
  }
  ASSERT_EQ(idsByBatch.size(), static_cast<size_t>(kThreads * kBatches));
  for (const auto& [batch, ids] : idsByBatch) {
    // Twenty distinct ids spanning 19 leave no gap; a line of another batch in between would
    // stretch the span to 20 or more.
    EXPECT_EQ(ids.back() - ids.front(), kLines - 1) << batch;
  }
}

TEST(JobLogJsonTest, MembersAndTimestampForm) {
  JobLog l;
  l.ID = 7;
  l.JobID = 3;
  l.Stream = "stderr";
  l.Content = "rsync: <failed>";
  l.Timestamp = At("2026-07-08 21:42:28");
  // The whole text is compared, so member order counts too, and the angle brackets must stay
  // unescaped.
  EXPECT_EQ(DumpJson(ToJson(l)),
            R"({"id":7,"job_id":3,"stream":"stderr","content":"rsync: <failed>",)"
            R"("timestamp":"2026-07-08T21:42:28Z"})");
}

}  // namespace
}  // namespace tidewell::models
