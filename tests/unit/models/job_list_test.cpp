// The filtered, paged job list of JobLogRepository::GetAllFiltered.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db_fixture.h"
#include "models/job_log.h"

namespace tidewell::models {
namespace {

using testing::At;

struct JobRow {
  std::string key;  // the name the cases use
  int pair;         // 0: pair A, 1: pair B
  std::string trigger;
  std::string status;
  std::string created;
  std::optional<std::string> started;
  std::optional<std::string> finished;
  int lines;
  // Seconds from started to finished, unset unless both are there. For j2, 23:59:30 to 00:00:45
  // gives 75; for j6, 23:59:59 to 00:00:09 in the next year gives 10, with the finish written in
  // the T and Z form.
  std::optional<int64_t> duration;
};

// Creation times rise from j1 to j6, in the order of insertion, so newest first is j6 down to j1.
// The vector is static because callers take begin() and end() from separate calls, which must
// refer to the same object.
const std::vector<JobRow>& Rows() {
  static const std::vector<JobRow> rows = {
      {"j1", 0, "manual", "success", "2026-07-01 10:00:00", "2026-07-01 10:00:00",
       "2026-07-01 10:01:30", 3, 90},
      {"j2", 0, "scheduled", "failed", "2026-07-01 23:59:00", "2026-07-01 23:59:30",
       "2026-07-02 00:00:45", 0, 75},
      {"j3", 1, "manual", "failed", "2026-07-02 08:00:00", std::nullopt, "2026-07-02 08:00:05", 1,
       std::nullopt},
      {"j4", 1, "scheduled", "running", "2026-07-03 12:00:00", "2026-07-03 12:00:00", std::nullopt,
       5, std::nullopt},
      {"j5", 0, "manual", "queued", "2026-07-04 00:00:00", std::nullopt, std::nullopt, 0,
       std::nullopt},
      {"j6", 0, "scheduled", "success", "2026-12-31 23:59:59", "2026-12-31 23:59:59",
       "2027-01-01T00:00:09Z", 2, 10},
  };
  return rows;
}

class JobListTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A fatal failure in DbTest::SetUp returns only from that function. Going on would make db()
    // dereference a null pointer.
    if (HasFatalFailure()) return;
    // A braced list is evaluated left to right, so index 0 is pair A and index 1 is pair B, as
    // JobRow::pair expects.
    pairs_ = {AddPair("A"), AddPair("B")};
    JobLogRepository logs(db());
    for (const auto& r : Rows()) {
      auto id = JobRepository(db()).Create(pairs_[r.pair], r.trigger, r.status);
      ASSERT_TRUE(id) << id.error().message();
      ids_[r.key] = *id;
      keys_[*id] = r.key;
      // Gives a quoted SQL literal or NULL. Quotes inside the value are not escaped, so it suits
      // only the fixed times in Rows().
      auto text = [](const std::optional<std::string>& v) {
        return v ? "'" + *v + "'" : std::string("NULL");
      };
      // Create is given no times, so they are written over the new row with direct SQL.
      Sql("UPDATE jobs SET created_at = '" + r.created + "', started_at = " + text(r.started) +
          ", finished_at = " + text(r.finished) + " WHERE id = " + std::to_string(*id));
      // For a row with no lines the batch is empty, and InsertBatch must still succeed.
      std::vector<std::string> lines(static_cast<size_t>(r.lines), "x");
      ASSERT_TRUE(logs.InsertBatch(*id, "stdout", lines));
    }
  }

  // The keys of a page, in order.
  std::vector<std::string> Keys(const JobPage& page) {
    std::vector<std::string> out;
    for (const auto& j : page.Jobs) out.push_back(keys_.at(j.ID));
    return out;
  }

  std::vector<int64_t> pairs_;
  std::map<std::string, int64_t> ids_;
  std::map<int64_t, std::string> keys_;
};

using KeyList = std::vector<std::string>;

TEST_F(JobListTest, FiltersAloneAndCombined) {
  struct Case {
    std::string name;
    JobFilter filter;
    KeyList want;
  };
  auto pair = [&](int i) { return std::optional<int64_t>(pairs_[i]); };
  // Both ends of the time window count: a To of 08:00:00 keeps j3, created in that very second.
  // The rows with quotes expect no jobs; if the status text were pasted into the SQL, its OR
  // '1'='1' would match other jobs.
  const std::vector<Case> cases = {
      {"no filter, newest first", {}, {"j6", "j5", "j4", "j3", "j2", "j1"}},
      {"empty texts add nothing",
       {.Status = "", .TriggerType = ""},
       {"j6", "j5", "j4", "j3", "j2", "j1"}},
      {"pair", {.SyncPairID = pair(1)}, {"j4", "j3"}},
      {"status", {.Status = "failed"}, {"j3", "j2"}},
      {"status and pair", {.SyncPairID = pair(0), .Status = "failed"}, {"j2"}},
      {"trigger", {.TriggerType = "scheduled"}, {"j6", "j4", "j2"}},
      {"from", {.From = At("2026-07-02 00:00:00")}, {"j6", "j5", "j4", "j3"}},
      {"from includes its own second",
       {.From = At("2026-07-01 23:59:00")},
       {"j6", "j5", "j4", "j3", "j2"}},
      {"to includes its own second", {.To = At("2026-07-02 08:00:00")}, {"j3", "j2", "j1"}},
      {"from and to",
       {.From = At("2026-07-01T23:59:00Z"), .To = At("2026-07-03 12:00:00")},
       {"j4", "j3", "j2"}},
      {"everything",
       {.SyncPairID = pair(0),
        .Status = "failed",
        .TriggerType = "scheduled",
        .From = At("2026-07-01"),
        .To = At("2026-07-02")},
       {"j2"}},
      {"nothing matches", {.SyncPairID = pair(1), .Status = "success"}, {}},
      {"a pair that does not exist", {.SyncPairID = 999}, {}},
      {"quotes are data, not SQL", {.Status = "failed' OR '1'='1"}, {}},
      {"trigger with SQL in it", {.TriggerType = "x\" OR 1=1 --"}, {}},
  };
  JobLogRepository repo(db());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = repo.GetAllFiltered(50, 0, c.filter);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(Keys(*page), c.want);
    // Total counts the matches, not the page; with a limit of 50 over six jobs the two are equal.
    EXPECT_EQ(page->Total, static_cast<int64_t>(c.want.size()));
  }
}

TEST_F(JobListTest, PagesAndTotals) {
  struct Case {
    int64_t limit, offset;
    JobFilter filter;
    KeyList want;
    int64_t total;
  };
  // Total must not change with limit or offset, even when the offset is past the end and the page
  // is empty. With the scheduled filter the order is j6, j4, j2, so limit 1 at offset 1 gives j4
  // and a total of 3.
  const std::vector<Case> cases = {
      {2, 0, {}, {"j6", "j5"}, 6},
      {2, 2, {}, {"j4", "j3"}, 6},
      {10, 5, {}, {"j1"}, 6},
      {10, 6, {}, {}, 6},
      {10, 100, {}, {}, 6},
      {1, 1, {.TriggerType = "scheduled"}, {"j4"}, 3},
      {5, 3, {.TriggerType = "scheduled"}, {}, 3},
  };
  JobLogRepository repo(db());
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + " offset " + std::to_string(c.offset));
    auto page = repo.GetAllFiltered(c.limit, c.offset, c.filter);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(Keys(*page), c.want);
    EXPECT_EQ(page->Total, c.total);
  }
}

TEST_F(JobListTest, RowsCarryColumnsDurationAndLineCount) {
  auto page = JobLogRepository(db()).GetAllFiltered(50, 0, {});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Jobs.size(), Rows().size());
  for (const auto& j : page->Jobs) {
    const std::string& key = keys_.at(j.ID);
    SCOPED_TRACE(key);
    // The key comes from keys_, which SetUp filled from the same rows, so the search finds a row
    // and the result can be dereferenced.
    const JobRow& r = *std::find_if(Rows().begin(), Rows().end(),
                                    [&](const JobRow& row) { return row.key == key; });
    EXPECT_EQ(j.SyncPairID, pairs_[r.pair]);
    EXPECT_EQ(j.TriggerType, r.trigger);
    EXPECT_EQ(j.Status, r.status);
    EXPECT_EQ(j.CreatedAt, At(r.created));
    EXPECT_EQ(j.StartedAt.has_value(), r.started.has_value());
    EXPECT_EQ(j.FinishedAt.has_value(), r.finished.has_value());
    EXPECT_EQ(j.DurationSeconds, r.duration);
    EXPECT_EQ(j.LogLineCount, r.lines);
  }
}

TEST_F(JobListTest, JobsOfOneSecondGoNewestIdFirst) {
  // Gives all six jobs the same creation time, leaving the id as the only thing that can order
  // them.
  Sql("UPDATE jobs SET created_at = '2026-08-01 00:00:00'");
  JobLogRepository repo(db());
  // Ties go newest id first, so pages of one job each walk the ids down.
  std::vector<int64_t> walked;
  for (int64_t offset = 0; offset < 6; ++offset) {
    auto page = repo.GetAllFiltered(1, offset, {});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Jobs.size(), 1u);
    walked.push_back(page->Jobs[0].ID);
  }
  std::vector<int64_t> want;
  // The map runs through its ids upwards; putting each at the front leaves them highest first.
  for (const auto& [id, key] : keys_) want.insert(want.begin(), id);
  EXPECT_EQ(walked, want);
}

TEST_F(JobListTest, AnUnreadableRowFailsThePageItIsOn) {
  Sql("UPDATE jobs SET started_at = 'soon' WHERE id = " + std::to_string(ids_.at("j4")));
  JobLogRepository repo(db());
  // One unreadable time must fail the whole page, not drop the row silently.
  EXPECT_FALSE(repo.GetAllFiltered(50, 0, {}));
  // j4 belongs to pair B, so the page of pair A does not touch it and must still give j1, j2, j5
  // and j6.
  auto other = repo.GetAllFiltered(50, 0, {.SyncPairID = pairs_[0]});
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->Jobs.size(), 4u);
}

// Many jobs, many of them in the same second, with statuses, triggers and
// pairs spread over them: every page of every filter must be exactly what a
// plain sort of the whole table gives, whichever way the page is picked.
class JobListEquivalenceTest : public testing::DbTest {};

TEST_F(JobListEquivalenceTest, PagesMatchAPlainSortOfAllJobs) {
  const int64_t a = AddPair("A");
  const int64_t b = AddPair("B");
  // Makes 1500 jobs. The multipliers spread the values without randomness: every fifth job goes to
  // pair B, two in three are scheduled, and the statuses rotate through seven values. The creation
  // times fall on 400 different seconds, so three or four jobs share each one and the tie order by
  // id matters on nearly every page.
  Sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
      "INSERT INTO jobs (sync_pair_id, trigger_type, status, created_at) SELECT "
      "CASE WHEN i * 13 % 5 = 0 THEN " +
      std::to_string(b) + " ELSE " + std::to_string(a) +
      " END, CASE WHEN i % 3 = 0 THEN 'manual' ELSE 'scheduled' END, "
      "CASE i * 31 % 7 WHEN 0 THEN 'queued' WHEN 1 THEN 'waking_up' WHEN 2 THEN 'running' "
      "WHEN 3 THEN 'success' WHEN 4 THEN 'failed' WHEN 5 THEN 'cancelled' ELSE 'Odd' END, "
      "datetime('2026-07-01', '+' || (i * 7919 % 400) || ' seconds') FROM n");
  // One log line for each job whose id divides by 4; the line count check in the loop below relies
  // on this rule.
  Sql("INSERT INTO job_logs (job_id, stream, content) SELECT id, 'stdout', 'x' FROM jobs "
      "WHERE id % 4 = 0");

  struct Filter {
    std::string name;
    JobFilter filter;
    std::string sql;  // the same condition with literals, for the reference
  };
  const std::vector<Filter> filters = {
      {"none", {}, "1=1"},
      {"trigger", {.TriggerType = "scheduled"}, "trigger_type = 'scheduled'"},
      {"window",
       {.From = At("2026-07-01 00:01:00"), .To = At("2026-07-01 00:03:00")},
       "created_at >= '2026-07-01 00:01:00' AND created_at <= '2026-07-01 00:03:00'"},
      {"trigger and from",
       {.TriggerType = "manual", .From = At("2026-07-01 00:05:00")},
       "trigger_type = 'manual' AND created_at >= '2026-07-01 00:05:00'"},
      {"pair", {.SyncPairID = b}, "sync_pair_id = " + std::to_string(b)},
      {"status", {.Status = "Odd"}, "status = 'Odd'"},
  };
  // Covers first pages, deep pages and pages over the end: 20 at offset 1490 leaves ten of the
  // 1500 jobs, and 10 at offset 995 leaves five of the 1000 scheduled ones. SQLite takes a
  // negative limit as no limit and a negative offset as zero, so the repository must do the same
  // to match the reference.
  const std::vector<std::pair<int64_t, int64_t>> pages = {
      {50, 0}, {50, 950}, {10, 995}, {1000, 0}, {20, 1490}, {5, 1600}, {0, 0}, {-1, 0}, {10, -5}};

  JobLogRepository repo(db());
  for (const auto& f : filters) {
    for (const auto& [limit, offset] : pages) {
      SCOPED_TRACE(f.name + ", limit " + std::to_string(limit) + " offset " +
                   std::to_string(offset));
      auto page = repo.GetAllFiltered(limit, offset, f.filter);
      ASSERT_TRUE(page) << page.error().message();
      EXPECT_EQ(page->Total, QueryInt("SELECT COUNT(*) FROM jobs WHERE " + f.sql));
      std::vector<int64_t> want;
      {
        // The inner block destroys the statement and then the connection, so neither is still held
        // when the next round calls the repository.
        auto conn = db().Acquire();
        ASSERT_TRUE(conn);
        // The reference applies the filter as literal SQL and sorts by time, then id, both
        // descending. Limit and offset are bound in the order of the two question marks.
        auto stmt = conn->Prepare("SELECT id FROM jobs WHERE " + f.sql +
                                  " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?");
        ASSERT_TRUE(stmt) << stmt.error().message();
        stmt->BindAll(limit, offset);
        while (*stmt->Step()) want.push_back(stmt->Int(0));
      }
      std::vector<int64_t> got;
      for (const auto& j : page->Jobs) {
        got.push_back(j.ID);
        ASSERT_EQ(j.LogLineCount, j.ID % 4 == 0 ? 1 : 0) << j.ID;
      }
      // Stops at the first of the 54 combinations that differs; the trace above names its filter
      // and page.
      ASSERT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace tidewell::models
