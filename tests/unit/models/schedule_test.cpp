#include "models/schedule.h"

#include <gtest/gtest.h>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

using testing::At;

class ScheduleRepositoryTest : public testing::DbTest {
 protected:
  ScheduleRepository repo() { return ScheduleRepository(db()); }

  int64_t AddSchedule(int64_t pair, int enabled, const std::optional<std::string>& next) {
    Sql("INSERT INTO schedules (sync_pair_id, cron_expr, next_run_at, enabled) VALUES (" +
        std::to_string(pair) + ", '*/5 * * * *', " + (next ? "'" + *next + "'" : "NULL") + ", " +
        std::to_string(enabled) + ")");
    return QueryInt("SELECT MAX(id) FROM schedules");
  }
};

TEST_F(ScheduleRepositoryTest, GetEnabledDueLeavesOutWhatIsNotDue) {
  const int64_t pair = AddPair();
  const Time now = At("2026-07-08 12:00:00.5 +0000 UTC");
  struct Row {
    std::string name;
    int enabled;
    std::optional<std::string> next;
    bool due;
  };
  const std::vector<Row> rows = {
      {"later by a day", 1, "2026-07-09 12:00:00", false},
      {"due long ago", 1, "2026-07-01 00:00:00", true},
      {"disabled", 0, "2026-07-01 00:00:00", false},
      {"never", 1, std::nullopt, false},
      {"due in this second", 1, "2026-07-08 12:00:00", true},
      {"in the parameter form, earlier", 1, "2026-07-08 12:00:00.25 +0000 UTC", true},
      {"in the parameter form, later", 1, "2026-07-08 12:00:00.75 +0000 UTC", false},
      {"next second", 1, "2026-07-08 12:00:01", false},
  };
  std::map<int64_t, std::string> names;
  for (const auto& r : rows) names[AddSchedule(pair, r.enabled, r.next)] = r.name;

  auto due = repo().GetEnabledDue(now);
  ASSERT_TRUE(due) << due.error().message();
  std::vector<std::string> got;
  for (const auto& s : *due) {
    got.push_back(names.at(s.ID));
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.SyncPairID, pair);
    EXPECT_EQ(s.CronExpr, "*/5 * * * *");
    EXPECT_TRUE(s.NextRunAt.has_value());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"due long ago", "due in this second",
                                           "in the parameter form, earlier"}));
}

TEST_F(ScheduleRepositoryTest, UpdateNextRunMovesTheScheduleOutAndBackIn) {
  const int64_t pair = AddPair();
  const int64_t id = AddSchedule(pair, 1, "2026-07-08 11:55:00");
  const Time now = At("2026-07-08 12:00:00");

  ASSERT_TRUE(repo().UpdateNextRun(id, At("2026-07-08 12:05:00")));
  auto due = repo().GetEnabledDue(now);
  ASSERT_TRUE(due);
  EXPECT_TRUE(due->empty());

  auto later = repo().GetEnabledDue(At("2026-07-08 12:05:00"));
  ASSERT_TRUE(later) << later.error().message();
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].NextRunAt, At("2026-07-08 12:05:00"));

  EXPECT_TRUE(repo().UpdateNextRun(id + 1, now)) << "a missing row is not an error";
}

TEST_F(ScheduleRepositoryTest, AnUnreadableDueRowFailsTheList) {
  const int64_t pair = AddPair();
  AddSchedule(pair, 1, "2026-07-01 00:00:00");
  const int64_t bad = AddSchedule(pair, 1, "2026-07-02 00:00:00");
  Sql("UPDATE schedules SET created_at = NULL WHERE id = " + std::to_string(bad));
  EXPECT_FALSE(repo().GetEnabledDue(At("2026-07-08 00:00:00")));
  auto before = repo().GetEnabledDue(At("2026-07-01 12:00:00"));
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->size(), 1u);
}

}  // namespace
}  // namespace tidewell::models
