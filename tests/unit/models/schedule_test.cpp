/*
 * Runs the schedule repository against a test database and checks which rows it returns, in what
 * order, and what it does with rows it can't read. Rows are mostly put in with plain SQL, so that
 * they can hold time formats and broken values to be tested, and are then read back through the
 * repository. The listing calls return two lists, one of usable schedules and one of unreadable
 * rows with their causes, so a single bad row doesn't fail the call. Writes are checked by reading
 * the row again, and by the number of changed rows where the call gives one.
 */
#include "models/schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

using testing::At;

// Each call to repo() builds a new repository over the same database, so whatever one call sees of
// another has gone through the stored rows.
class ScheduleRepositoryTest : public testing::DbTest {
 protected:
  ScheduleRepository repo() { return ScheduleRepository(db()); }

  // Inserts a row directly and gives its id. The text in `next` is stored as it stands, and
  // nullopt becomes NULL. It is pasted between single quotes, so it must not contain one itself.
  int64_t AddSchedule(int64_t pair, int enabled, const std::optional<std::string>& next) {
    Sql("INSERT INTO schedules (sync_pair_id, cron_expr, next_run_at, enabled) VALUES (" +
        std::to_string(pair) + ", '*/5 * * * *', " + (next ? "'" + *next + "'" : "NULL") + ", " +
        std::to_string(enabled) + ")");
    // The highest id is the new row's, as long as ids grow with each insert.
    return QueryInt("SELECT MAX(id) FROM schedules");
  }
};

TEST_F(ScheduleRepositoryTest, GetEnabledDueLeavesOutWhatIsNotDue) {
  const int64_t pair = AddPair();
  // The half second matters: 12:00:00.25 must count as due and 12:00:00.75 as not yet due, which a
  // comparison in whole seconds could not tell apart.
  const Time now = At("2026-07-08 12:00:00.5 +0000 UTC");
  struct Row {
    std::string name;
    int enabled;
    std::optional<std::string> next;
    bool due;
  };
  // Most forms come as a pair around `now`, one moment before it and one after. With offsets the
  // clock reading misleads: 13:59+02:00 is 11:59 UTC and due, while 11:30-01:00 is 12:30 UTC and
  // not due. As text, any form with a T sorts after `now` on the same day, because T is greater
  // than a space, so the earlier ones would be missed.
  const std::vector<Row> rows = {
      {"later by a day", 1, "2026-07-09 12:00:00", false},
      {"due long ago", 1, "2026-07-01 00:00:00", true},
      {"disabled", 0, "2026-07-01 00:00:00", false},
      {"never", 1, std::nullopt, false},
      {"due in this second", 1, "2026-07-08 12:00:00", true},
      {"in the parameter form, earlier", 1, "2026-07-08 12:00:00.25 +0000 UTC", true},
      {"in the parameter form, later", 1, "2026-07-08 12:00:00.75 +0000 UTC", false},
      {"next second", 1, "2026-07-08 12:00:01", false},
      // Written from outside in ISO forms: compared as moments, not as text.
      {"ISO with T and Z, earlier", 1, "2026-07-08T11:59:59Z", true},
      {"ISO with T and Z, later", 1, "2026-07-08T12:00:01Z", false},
      {"ISO with an offset, earlier", 1, "2026-07-08T13:59:00+02:00", true},
      {"ISO with an offset, later", 1, "2026-07-08T11:30:00-01:00", false},
      {"ISO with a fraction, earlier", 1, "2026-07-08T12:00:00.25Z", true},
      // Long past simply means due now.
      {"year one", 1, "0001-01-01 00:00:00", true},
      {"last year of all", 1, "9999-12-31 00:00:00", false},
  };
  // Results carry ids, not names. Looking them up with at() throws if a returned id was not added
  // here.
  std::map<int64_t, std::string> names;
  for (const auto& r : rows) names[AddSchedule(pair, r.enabled, r.next)] = r.name;

  auto due = repo().GetEnabledDue(now);
  ASSERT_TRUE(due) << due.error().message();
  std::vector<std::string> got;
  // Every form in the table counts as readable, so none may turn up here, whether due or not.
  EXPECT_TRUE(due->Unreadable.empty());
  for (const auto& s : due->Due) {
    got.push_back(names.at(s.ID));
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.SyncPairID, pair);
    EXPECT_EQ(s.CronExpr, "*/5 * * * *");
    EXPECT_TRUE(s.NextRunAt.has_value());
  }
  // The order is by moment, earliest first: year 1, July 1, 11:59:00, 11:59:59, 12:00:00, then two
  // rows at 12:00:00.25. Those two are equal in time, and the one added first comes first.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "year one", "due long ago", "ISO with an offset, earlier",
                     "ISO with T and Z, earlier", "due in this second",
                     "in the parameter form, earlier", "ISO with a fraction, earlier"}));
}

TEST_F(ScheduleRepositoryTest, UpdateNextRunMovesTheScheduleOutAndBackIn) {
  const int64_t pair = AddPair();
  const int64_t id = AddSchedule(pair, 1, "2026-07-08 11:55:00");
  const Time now = At("2026-07-08 12:00:00");

  // Moves the next run from 11:55, which is before `now`, to 12:05, which is after it, so the
  // schedule must drop out of the due list.
  ASSERT_TRUE(repo().UpdateNextRun(id, At("2026-07-08 12:05:00")));
  auto due = repo().GetEnabledDue(now);
  ASSERT_TRUE(due);
  EXPECT_TRUE(due->Due.empty());

  // Asks at exactly the stored moment: a schedule is due when its time equals `now`, not only once
  // it has passed.
  auto later = repo().GetEnabledDue(At("2026-07-08 12:05:00"));
  ASSERT_TRUE(later) << later.error().message();
  ASSERT_EQ(later->Due.size(), 1u);
  EXPECT_EQ(later->Due[0].NextRunAt, At("2026-07-08 12:05:00"));

  // Only one schedule exists, so id + 1 names no row.
  EXPECT_TRUE(repo().UpdateNextRun(id + 1, now)) << "a missing row is not an error";
}

TEST_F(ScheduleRepositoryTest, UnreadableRowsAreListedApartAndDoNotHideTheOthers) {
  const int64_t pair = AddPair();
  const int64_t good = AddSchedule(pair, 1, "2026-07-01 00:00:00");
  struct Bad {
    std::string name, breakage;
  };
  // Each entry is the SET part of an UPDATE that spoils one column. Year 0 is out of range,
  // although year 1 in the test above is read. A flag of 2 is not taken for disabled: the row is
  // still looked at and then reported.
  const std::vector<Bad> bad = {
      {"time out of range", "next_run_at = '0000-01-01 00:00:00'"},
      {"not a time", "next_run_at = 'tomorrow'"},
      {"flag neither 0 nor 1", "enabled = 2"},
      {"created_at missing", "created_at = NULL"},
  };
  std::map<int64_t, std::string> names;
  for (const Bad& b : bad) {
    // Every row starts out enabled and due, so the breakage alone can keep it from the due list.
    const int64_t id = AddSchedule(pair, 1, "2026-07-02 00:00:00");
    Sql("UPDATE schedules SET " + b.breakage + " WHERE id = " + std::to_string(id));
    names[id] = b.name;
  }
  // Disabled rows are not looked at, whatever they hold.
  const int64_t off = AddSchedule(pair, 0, "2026-07-02 00:00:00");
  Sql("UPDATE schedules SET next_run_at = 'never' WHERE id = " + std::to_string(off));

  auto due = repo().GetEnabledDue(At("2026-07-08 00:00:00"));
  ASSERT_TRUE(due) << due.error().message();
  // The readable row is still delivered, though four others failed in the same call.
  ASSERT_EQ(due->Due.size(), 1u);
  EXPECT_EQ(due->Due[0].ID, good);
  std::vector<std::string> unreadable;
  for (const auto& u : due->Unreadable) {
    // at() throws for an id that is not in the map, so the disabled row with the bad time would be
    // noticed if it were listed.
    unreadable.push_back(names.at(u.ID));
    EXPECT_FALSE(u.Cause.message().empty());
  }
  // Unreadable rows come in the order they were added.
  EXPECT_EQ(unreadable, (std::vector<std::string>{"time out of range", "not a time",
                                                  "flag neither 0 nor 1", "created_at missing"}));
}

TEST_F(ScheduleRepositoryTest, GetAllListsUnreadableRowsApartAndGetExprStillReadsThem) {
  const int64_t pair = AddPair();
  struct Row {
    std::string breakage;  // empty: a readable row
    std::string cause;     // part of the reported cause
  };
  // Readable rows stand before and between the broken ones, so the listing has to carry on after a
  // failure to return both.
  const std::vector<Row> rows = {
      {"", ""},
      {"next_run_at = '0000-01-01 00:00:00'", "next_run_at"},
      {"enabled = 2", "invalid boolean value 2"},
      {"", ""},
      // Disabled rows are listed too, whatever they hold.
      {"enabled = 0, next_run_at = 'tomorrow'", "next_run_at"},
  };
  std::vector<int64_t> readable;
  // The map is sorted by id, which gives the expected order of the unreadable rows further down.
  std::map<int64_t, std::string> causes;
  for (const Row& r : rows) {
    const int64_t id = AddSchedule(pair, 1, "2026-07-02 00:00:00");
    if (r.breakage.empty()) {
      readable.push_back(id);
      continue;
    }
    Sql("UPDATE schedules SET " + r.breakage + " WHERE id = " + std::to_string(id));
    causes[id] = r.cause;
  }

  auto all = repo().GetAll();
  ASSERT_TRUE(all) << all.error().message();
  std::vector<int64_t> got;
  for (const Schedule& s : all->Readable) got.push_back(s.ID);
  EXPECT_EQ(got, readable);
  std::vector<int64_t> unreadable;
  for (const UnreadableSchedule& u : all->Unreadable) {
    unreadable.push_back(u.ID);
    EXPECT_THAT(u.Cause.message(), ::testing::HasSubstr(causes.at(u.ID))) << u.ID;
    // Reading a broken row singly fails with the same message that the list reports for it.
    auto one = repo().GetByID(u.ID);
    ASSERT_FALSE(one) << u.ID;
    EXPECT_EQ(one.error().message(), u.Cause.message());
    // The expression can still be had when next_run_at or enabled can't be read.
    EXPECT_EQ(repo().GetExpr(u.ID), "*/5 * * * *") << u.ID;
  }
  std::vector<int64_t> expected;
  for (const auto& [id, cause] : causes) expected.push_back(id);
  EXPECT_EQ(unreadable, expected);
}

TEST_F(ScheduleRepositoryTest, CreateReadChangeAndDelete) {
  const int64_t pair = AddPair();
  Schedule s;
  s.SyncPairID = pair;
  s.CronExpr = "0 3 * * *";
  s.NextRunAt = At("2026-12-21 03:00:00");
  s.Enabled = false;
  auto id = repo().Create(s);
  ASSERT_TRUE(id) << id.error().message();
  // The parameter form the server writes itself.
  EXPECT_EQ(QueryText("SELECT next_run_at FROM schedules WHERE id = " + std::to_string(*id)),
            "2026-12-21 03:00:00 +0000 UTC");

  auto got = repo().GetByID(*id);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->SyncPairID, pair);
  EXPECT_EQ(got->CronExpr, "0 3 * * *");
  EXPECT_EQ(got->NextRunAt, At("2026-12-21 03:00:00"));
  EXPECT_FALSE(got->Enabled);

  // Setting the expression stores a new next run with it. The result is the number of rows
  // changed.
  EXPECT_EQ(repo().SetExpr(*id, "*/5 * * * *", At("2026-12-20 10:05:00")), 1);
  // Replaces the 10:05 just stored, so the read below must find 10:10.
  EXPECT_EQ(repo().SetEnabled(*id, true, At("2026-12-20 10:10:00")), 1);
  got = repo().GetByID(*id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->CronExpr, "*/5 * * * *");
  EXPECT_EQ(got->NextRunAt, At("2026-12-20 10:10:00"));
  EXPECT_TRUE(got->Enabled);
  // Disabling leaves the next run where it is.
  EXPECT_EQ(repo().SetEnabled(*id, false, std::nullopt), 1);
  EXPECT_EQ(repo().GetByID(*id)->NextRunAt, At("2026-12-20 10:10:00"));

  const int64_t second = AddSchedule(pair, 1, std::nullopt);
  auto all = repo().GetAll();
  ASSERT_TRUE(all) << all.error().message();
  // The first schedule is disabled by now and the second has no next run, yet GetAll lists both as
  // readable.
  EXPECT_TRUE(all->Unreadable.empty());
  ASSERT_EQ(all->Readable.size(), 2u);
  EXPECT_EQ(all->Readable[0].ID, *id);
  EXPECT_EQ(all->Readable[1].ID, second);
  EXPECT_FALSE(all->Readable[1].NextRunAt.has_value());
  EXPECT_EQ(repo().GetExpr(*id), "*/5 * * * *");

  EXPECT_EQ(repo().Delete(*id), 1);
  EXPECT_TRUE(repo().GetByID(*id).error().is(db::kNoRows));
  EXPECT_TRUE(repo().GetExpr(*id).error().is(db::kNoRows));
  // Elements of a braced list are evaluated from left to right, and all three calls come after the
  // row was deleted.
  for (auto changed : {repo().Delete(*id), repo().SetExpr(*id, "* * * * *", At("2026-12-20")),
                       repo().SetEnabled(*id, true, std::nullopt)}) {
    EXPECT_EQ(changed, 0) << "a missing row changes nothing";
  }
  // Only one pair was added, so this id belongs to none and the insert must fail.
  s.SyncPairID = pair + 100;
  EXPECT_FALSE(repo().Create(s)) << "the pair must exist";
}

}  // namespace
}  // namespace tidewell::models
