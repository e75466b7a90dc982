/*
 * Runs PairSettingsRepository, which keeps optional settings for a sync pair in a row that need
 * not exist. The setters write their own columns and keep the rest, Get reports unset values when
 * there is no row, and TakeAllowance uses up a one-time permission. The caller passes the current
 * time to TakeAllowance, so expiry is tested with fixed dates.
 */
#include "models/pair_settings.h"

#include <gtest/gtest.h>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

using testing::At;

class PairSettingsRepositoryTest : public testing::DbTest {
 protected:
  PairSettingsRepository repo() { return PairSettingsRepository(db()); }
};

// A missing settings row is a normal answer and not a kNoRows error; SyncPairID is still filled
// with the id asked for.
TEST_F(PairSettingsRepositoryTest, PairWithoutRowHasEverythingUnset) {
  const int64_t pair = AddPair();
  auto got = repo().Get(pair);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->SyncPairID, pair);
  EXPECT_FALSE(got->Guard.MaxDeletePercent);
  EXPECT_FALSE(got->Guard.MinDeleteFiles);
  EXPECT_FALSE(got->Guard.SourceMarker);
  EXPECT_FALSE(got->Guard.RefuseEmptySource);
  EXPECT_FALSE(got->AllowDeletesUntil);
  EXPECT_FALSE(got->Snapshots);
  EXPECT_FALSE(got->StaleAfterHours);
}

TEST_F(PairSettingsRepositoryTest, EachSetterKeepsTheOtherColumns) {
  const int64_t pair = AddPair();
  // No row exists yet, so this first setter has to create it. The empty marker and false are set
  // values that are easily mistaken for unset ones, and they must come back as given.
  ASSERT_TRUE(repo().SetGuard(pair, {.MaxDeletePercent = kDeletePercentOff,
                                     .MinDeleteFiles = 3,
                                     .SourceMarker = "",
                                     .RefuseEmptySource = false}));
  ASSERT_TRUE(repo().SetSnapshots(pair, true, "24h:all,7d:daily"));
  ASSERT_TRUE(repo().SetStaleAfterHours(pair, 26));
  ASSERT_TRUE(repo().SetStaleNotifiedAt(pair, At("2027-01-02 03:04:05 +0000 UTC")));

  auto got = repo().Get(pair);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Guard.MaxDeletePercent, kDeletePercentOff);
  EXPECT_EQ(got->Guard.MinDeleteFiles, 3);
  EXPECT_EQ(got->Guard.SourceMarker, "");
  EXPECT_EQ(got->Guard.RefuseEmptySource, false);
  EXPECT_TRUE(got->Snapshots);
  EXPECT_EQ(got->SnapshotKeep, "24h:all,7d:daily");
  EXPECT_EQ(got->StaleAfterHours, 26);
  EXPECT_EQ(got->StaleNotifiedAt, At("2027-01-02 03:04:05 +0000 UTC"));

  // Unsetting the guard values leaves snapshot and stale columns alone.
  ASSERT_TRUE(repo().SetGuard(pair, {}));
  got = repo().Get(pair);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->Guard.MaxDeletePercent);
  EXPECT_FALSE(got->Guard.SourceMarker);
  EXPECT_TRUE(got->Snapshots);
  EXPECT_EQ(got->StaleAfterHours, 26);
}

// The allowance counts only while its time lies after now: 11:00 the next day is granted, one
// second before noon is not. Text that cannot be read as a time means no permission, not an error.
TEST_F(PairSettingsRepositoryTest, AllowanceIsUsedUpOnceAndOnlyWhileInForce) {
  const int64_t pair = AddPair();
  const Time now = At("2027-01-04 12:00:00 +0000 UTC");
  struct Case {
    std::string name;
    std::optional<std::string> until;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"none given", std::nullopt, false},
      {"in force", "2027-01-05 11:00:00 +0000 UTC", true},
      {"expired", "2027-01-04 11:59:59 +0000 UTC", false},
      {"unreadable", "soon", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM pair_settings");
    if (c.until) {
      Sql("INSERT INTO pair_settings (sync_pair_id, allow_deletes_until) VALUES (" +
          std::to_string(pair) + ", '" + *c.until + "')");
    }
    auto first = repo().TakeAllowance(pair, now);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, c.granted);
    // Uses the same now, so the refusal comes from the allowance being used up and not from time
    // passing.
    auto second = repo().TakeAllowance(pair, now);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    if (c.until) {
      // The first call clears the column whatever it answered, even for expired or unreadable
      // text, and the row itself stays.
      EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM pair_settings WHERE allow_deletes_until IS NULL"),
                1);
    }
  }
}

TEST_F(PairSettingsRepositoryTest, RowsGoWithTheirPairAndNeedOne) {
  const int64_t pair = AddPair();
  ASSERT_TRUE(repo().SetStaleAfterHours(pair, 5));
  // A setter creates a missing settings row but not a missing pair, so an unknown pair id is an
  // error.
  EXPECT_FALSE(repo().SetStaleAfterHours(pair + 100, 5));

  auto all = repo().GetAll();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1U);
  EXPECT_EQ((*all)[0].SyncPairID, pair);

  // The pair is deleted with plain SQL, so it is the database that removes the settings row and
  // not repository code.
  Sql("DELETE FROM sync_pairs WHERE id = " + std::to_string(pair));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM pair_settings"), 0);
}

}  // namespace
}  // namespace tidewell::models
