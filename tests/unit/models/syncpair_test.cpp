/*
 * Checks that sync pairs survive storage unchanged and that the database's links to machines,
 * schedules and jobs hold. Pairs with and without machines are created, read back and overwritten
 * with each other's contents. The remaining tests cover refused machine ids, the order of the
 * list, and what deleting a pair does to the rows that refer to it.
 */
#include "models/syncpair.h"

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "models/machine.h"

namespace tidewell::models {
namespace {

using testing::At;

class SyncPairRepositoryTest : public testing::DbTest {
 protected:
  SyncPairRepository repo() { return SyncPairRepository(db()); }

  // A helper that returns a value can't use ASSERT, so a failed insert is recorded with EXPECT and
  // gives 0 as the id.
  int64_t AddMachine(const std::string& name) {
    Machine m;
    m.Name = name;
    auto id = MachineRepository(db()).Create(m);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
};

// Leaves out ID and CreatedAt, which the stored row has but the pair passed to Create lacks; the
// caller checks them.
void ExpectSameColumns(const SyncPair& got, const SyncPair& want) {
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.SourceMachineID, want.SourceMachineID);
  EXPECT_EQ(got.SourcePath, want.SourcePath);
  EXPECT_EQ(got.DestMachineID, want.DestMachineID);
  EXPECT_EQ(got.DestPath, want.DestPath);
  EXPECT_EQ(got.Direction, want.Direction);
  EXPECT_EQ(got.RsyncFlags, want.RsyncFlags);
  EXPECT_EQ(got.ExcludePatterns, want.ExcludePatterns);
  EXPECT_EQ(got.Enabled, want.Enabled);
}

TEST_F(SyncPairRepositoryTest, CreateGetAndUpdateRoundTrip) {
  const int64_t src = AddMachine("src");
  const int64_t dst = AddMachine("dst");
  struct Case {
    std::string name;
    SyncPair pair;
  };
  SyncPair local;
  local.Name = "local";
  local.SourcePath = "/a";
  local.DestPath = "/b";
  SyncPair remote;
  remote.Name = "remote";
  remote.SourceMachineID = src;
  remote.SourcePath = "/srv/data";
  remote.DestMachineID = dst;
  remote.DestPath = "/backup";
  remote.Direction = "mirror";
  // Empty flags and a line break within the patterns must come back exactly as written.
  remote.RsyncFlags = "";
  remote.ExcludePatterns = "*.tmp\ncache/";
  remote.Enabled = false;

  for (const Case& c : std::vector<Case>{{"both sides local", local}, {"two machines", remote}}) {
    SCOPED_TRACE(c.name);
    auto id = repo().Create(c.pair);
    ASSERT_TRUE(id) << id.error().message();
    auto got = repo().GetByID(*id);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->ID, *id);
    ExpectSameColumns(*got, c.pair);
    EXPECT_EQ(got->CreatedAt,
              At(QueryText("SELECT created_at FROM sync_pairs WHERE id = " + std::to_string(*id))));

    // Swap the two records' contents through Update.
    SyncPair other = c.pair.Name == "local" ? remote : local;
    // The id picks the row to overwrite. The local pair thus gains both machines and the remote
    // one loses them, which covers setting and clearing these columns.
    other.ID = *id;
    ASSERT_TRUE(repo().Update(other));
    got = repo().GetByID(*id);
    ASSERT_TRUE(got);
    ExpectSameColumns(*got, other);
  }
}

TEST_F(SyncPairRepositoryTest, UnknownMachineIdsAreRefused) {
  SyncPair p;
  p.Name = "p";
  // This test adds no machines, so 77, 78 and 79 are all unknown.
  p.SourceMachineID = 77;
  EXPECT_FALSE(repo().Create(p));
  // With the source cleared, the destination alone is left to cause the refusal.
  p.SourceMachineID.reset();
  p.DestMachineID = 78;
  EXPECT_FALSE(repo().Create(p));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM sync_pairs"), 0);

  p.DestMachineID.reset();
  auto id = repo().Create(p);
  ASSERT_TRUE(id);
  p.ID = *id;
  p.DestMachineID = 79;
  EXPECT_FALSE(repo().Update(p));
  // The refused update has left the row as it was, still without a destination machine.
  EXPECT_FALSE(repo().GetByID(*id)->DestMachineID.has_value());
}

TEST_F(SyncPairRepositoryTest, ListsInByteOrderAndFailsOnABadBoolean) {
  for (const char* name : {"alpha", "beta", "Alpha"}) {
    SyncPair p;
    p.Name = name;
    ASSERT_TRUE(repo().Create(p));
  }
  auto all = repo().GetAll();
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> names;
  for (const auto& p : *all) names.push_back(p.Name);
  // Capital A is 65 and small a is 97, so "Alpha" comes before "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));

  Sql("UPDATE sync_pairs SET enabled = 7 WHERE name = 'beta'");
  // One row whose flag is neither 0 nor 1 fails the whole list.
  EXPECT_FALSE(repo().GetAll());
}

TEST_F(SyncPairRepositoryTest, DeleteCascadesSchedulesButNotJobs) {
  const int64_t withJobs = AddPair("with jobs");
  const int64_t withoutJobs = AddPair("without jobs");
  for (int64_t pair : {withJobs, withoutJobs}) {
    Sql("INSERT INTO schedules (sync_pair_id, cron_expr) VALUES (" + std::to_string(pair) +
        ", '* * * * *')");
  }
  // This job is the only difference between the two pairs, so it is what blocks the first delete.
  AddJob(withJobs);

  EXPECT_FALSE(repo().Delete(withJobs));
  EXPECT_TRUE(repo().GetByID(withJobs));
  // A refused delete must not take the schedules with it: the pair's one schedule is still there.
  EXPECT_EQ(
      QueryInt("SELECT COUNT(*) FROM schedules WHERE sync_pair_id = " + std::to_string(withJobs)),
      1);

  EXPECT_TRUE(repo().Delete(withoutJobs));
  EXPECT_TRUE(repo().GetByID(withoutJobs).error().is(db::kNoRows));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM schedules WHERE sync_pair_id = " +
                     std::to_string(withoutJobs)),
            0);
  EXPECT_TRUE(repo().Delete(withoutJobs)) << "a missing row is not an error";
}

}  // namespace
}  // namespace tidewell::models
