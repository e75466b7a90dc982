/*
 * Runs MachineRepository against a real database: machines are created, updated, marked online or
 * offline, listed and deleted, then read back through the repository or with raw SQL. Raw SQL also
 * plants unreadable values to see how reading fails. ExpectSameColumns compares the columns that
 * Create and Update both write, while LastSeenAt and CreatedAt are checked apart because their
 * rules differ. Foreign keys tie machines to SSH keys and sync pairs, so some tests need rows of
 * those as well.
 */
#include "models/machine.h"

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "models/sshkey.h"

namespace tidewell::models {
namespace {

using testing::At;

class MachineRepositoryTest : public testing::DbTest {
 protected:
  MachineRepository repo() { return MachineRepository(db()); }

  // Adds a key for machines to refer to. ASSERT macros cannot be used in a function that returns a
  // value, so a failure is recorded with EXPECT and 0 is returned.
  int64_t AddKey() {
    auto id = SSHKeyRepository(db()).Create("key", "/keys/k", "ssh-ed25519 AAAA k");
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
};

// Leaves out ID, LastSeenAt and CreatedAt, which callers check themselves. A new column has to be
// added here too, or the round-trip and update tests will not notice when it is lost. EXPECT
// rather than ASSERT lets one run report every column that differs.
void ExpectSameColumns(const Machine& got, const Machine& want) {
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Host, want.Host);
  EXPECT_EQ(got.Port, want.Port);
  EXPECT_EQ(got.SSHUser, want.SSHUser);
  EXPECT_EQ(got.SSHKeyID, want.SSHKeyID);
  EXPECT_EQ(got.MACAddress, want.MACAddress);
  EXPECT_EQ(got.WoLEnabled, want.WoLEnabled);
  EXPECT_EQ(got.BroadcastAddr, want.BroadcastAddr);
  EXPECT_EQ(got.WakeTimeoutSeconds, want.WakeTimeoutSeconds);
  EXPECT_EQ(got.WakeCheckIntervalSeconds, want.WakeCheckIntervalSeconds);
  EXPECT_EQ(got.FingerprintConfirmed, want.FingerprintConfirmed);
  EXPECT_EQ(got.Status, want.Status);
}

TEST_F(MachineRepositoryTest, CreateAndGetByIDRoundTrip) {
  const int64_t key = AddKey();
  struct Case {
    std::string name;
    Machine machine;
  };
  // Sets just name and host, so the round trip also shows that the defaults of Machine are stored
  // and read back unchanged.
  Machine bare;
  bare.Name = "nas";
  bare.Host = "10.0.0.2";
  Machine full;
  full.Name = "";  // NOT NULL text may be empty
  full.Host = "backup.lan";
  full.Port = 2222;
  full.SSHUser = "sync";
  full.SSHKeyID = key;
  full.MACAddress = "aa:bb:cc:dd:ee:ff";
  full.WoLEnabled = true;
  full.BroadcastAddr = "127.0.0.1:9";
  full.WakeTimeoutSeconds = 300;
  full.WakeCheckIntervalSeconds = 10;
  full.FingerprintConfirmed = true;
  full.Status = "online";
  // Create leaves last_seen_at NULL whatever the record says.
  full.LastSeenAt = At("2026-07-08 21:42:28");
  const std::vector<Case> cases = {{"optionals absent", bare}, {"everything set", full}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = repo().Create(c.machine);
    ASSERT_TRUE(id) << id.error().message();
    auto got = repo().GetByID(*id);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->ID, *id);
    ExpectSameColumns(*got, c.machine);
    EXPECT_FALSE(got->LastSeenAt.has_value());
    EXPECT_EQ(got->CreatedAt,
              At(QueryText("SELECT created_at FROM machines WHERE id = " + std::to_string(*id))));
  }
  // Only the bare machine matches. This proves that an absent optional is stored as SQL NULL and
  // not as empty text or 0, which reading back through the repository might hide.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM machines WHERE ssh_key_id IS NULL AND mac_address IS "
                     "NULL AND broadcast_addr IS NULL"),
            1);
}

TEST_F(MachineRepositoryTest, UpdateWritesEveryColumnButCreatedAt) {
  Machine m;
  m.Name = "old";
  m.Host = "h";
  auto id = repo().Create(m);
  ASSERT_TRUE(id);
  // Backdated so that an update which rewrote created_at would be visible.
  Sql("UPDATE machines SET created_at = '2020-01-02 03:04:05' WHERE id = " + std::to_string(*id));

  Machine changed;
  changed.ID = *id;
  changed.Name = "new";
  changed.Host = "h2";
  changed.Port = 2200;
  changed.SSHUser = "u";
  changed.SSHKeyID = AddKey();
  changed.MACAddress = "01:02:03:04:05:06";
  changed.WoLEnabled = true;
  changed.BroadcastAddr = "127.0.0.1";
  changed.WakeTimeoutSeconds = 1;
  changed.WakeCheckIntervalSeconds = 2;
  changed.FingerprintConfirmed = true;
  changed.Status = "offline";
  // Carries a nine-digit fraction and a zone; the equality check below needs the parsed value to
  // survive being stored and read again.
  changed.LastSeenAt = At("2026-07-08 21:42:28.123456789 +0000 UTC");
  // Differs from the stored value on purpose. Update must ignore it, so the row keeps 2020-01-02
  // 03:04:05.
  changed.CreatedAt = At("1999-01-01");
  ASSERT_TRUE(repo().Update(changed));

  auto got = repo().GetByID(*id);
  ASSERT_TRUE(got) << got.error().message();
  ExpectSameColumns(*got, changed);
  EXPECT_EQ(got->LastSeenAt, changed.LastSeenAt);
  EXPECT_EQ(got->CreatedAt, At("2020-01-02 03:04:05"));

  // Clearing the optionals stores NULL again.
  changed.SSHKeyID.reset();
  changed.MACAddress.reset();
  changed.BroadcastAddr.reset();
  changed.LastSeenAt.reset();
  ASSERT_TRUE(repo().Update(changed));
  got = repo().GetByID(*id);
  ASSERT_TRUE(got);
  ExpectSameColumns(*got, changed);
  EXPECT_FALSE(got->LastSeenAt.has_value());
}

// MarkOnline writes the status and last_seen_at, MarkOffline the status alone, so an offline
// machine still shows when it was last reached.
TEST_F(MachineRepositoryTest, MarkOnlineAndOfflineRecordReachability) {
  Machine m;
  m.Name = "nas";
  m.Host = "10.0.0.2";
  auto id = repo().Create(m);
  ASSERT_TRUE(id) << id.error().message();
  const std::string where = " FROM machines WHERE id = " + std::to_string(*id);
  // An old value makes both effects visible: the first MarkOffline has to leave it, and MarkOnline
  // has to replace it.
  Sql("UPDATE machines SET last_seen_at = '2001-02-03 04:05:06' WHERE id = " + std::to_string(*id));

  ASSERT_TRUE(repo().MarkOffline(*id));
  EXPECT_EQ(QueryText("SELECT status" + where), "offline");
  EXPECT_EQ(QueryText("SELECT last_seen_at" + where), "2001-02-03 04:05:06");

  // Read before the update and in the same sortable text format, so the stored time cannot come
  // before it unless the clock steps back.
  const std::string now = QueryText("SELECT CURRENT_TIMESTAMP");
  ASSERT_TRUE(repo().MarkOnline(*id));
  EXPECT_EQ(QueryText("SELECT status" + where), "online");
  // The database's own UTC text, written during the update.
  const std::string seen = QueryText("SELECT last_seen_at" + where);
  EXPECT_GE(seen, now);
  EXPECT_EQ(seen.size(), 19u) << seen;

  ASSERT_TRUE(repo().MarkOffline(*id));
  EXPECT_EQ(QueryText("SELECT status" + where), "offline");
  EXPECT_EQ(QueryText("SELECT last_seen_at" + where), seen);

  EXPECT_TRUE(repo().MarkOnline(*id + 1)) << "a missing row is not an error";
  EXPECT_TRUE(repo().MarkOffline(*id + 1));
}

TEST_F(MachineRepositoryTest, MissingRowIsNoRowsButOtherFailuresAreNot) {
  auto missing = repo().GetByID(42);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(db::kNoRows));

  Machine m;
  m.ID = 42;
  m.Name = "ghost";
  // Update and Delete succeed when no row matches, and the count shows that Update does not insert
  // the missing machine.
  EXPECT_TRUE(repo().Update(m));
  EXPECT_TRUE(repo().Delete(42));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM machines"), 0);

  // Without the table the query itself fails. That error must differ from kNoRows, so that callers
  // can treat kNoRows as "not found" without hiding a broken database.
  Sql("DROP TABLE machines");
  auto broken = repo().GetByID(1);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().is(db::kNoRows));
}

TEST_F(MachineRepositoryTest, GetAllOrdersByNameInByteOrder) {
  auto empty = repo().GetAll();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // "Alpha" is created last but must be listed first: 'A' is byte 65 and 'a' is 97, so capitals
  // sort before small letters.
  for (const char* name : {"alpha", "beta", "Alpha"}) {
    Machine m;
    m.Name = name;
    ASSERT_TRUE(repo().Create(m));
  }
  auto all = repo().GetAll();
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> names;
  for (const auto& m : *all) names.push_back(m.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

// GetAll is all or nothing: a row that cannot be decoded fails the call instead of being skipped
// or given a default. Reading the good row by its id still works.
TEST_F(MachineRepositoryTest, OneUnreadableRowFailsTheWholeList) {
  struct Case {
    std::string name;
    std::string assignment;  // applied to the second of two rows
  };
  const std::vector<Case> cases = {
      {"wol_enabled 2", "wol_enabled = 2"},
      {"fingerprint_confirmed -1", "fingerprint_confirmed = -1"},
      {"boolean as text", "wol_enabled = 'yes'"},
      {"created_at NULL", "created_at = NULL"},
      {"created_at integer", "created_at = 1751999999"},
      {"created_at not a time", "created_at = 'last tuesday'"},
      {"last_seen_at not a time", "last_seen_at = '2026-13-01 00:00:00'"},
      {"port not a number", "port = 'ssh'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM machines");
    Machine m;
    m.Name = "good";
    auto good = repo().Create(m);
    m.Name = "bad";
    auto bad = repo().Create(m);
    ASSERT_TRUE(good && bad);
    // Planted with raw SQL because a typed Machine field cannot hold values such as 2 or 'yes' for
    // a boolean.
    Sql("UPDATE machines SET " + c.assignment + " WHERE id = " + std::to_string(*bad));

    auto all = repo().GetAll();
    EXPECT_FALSE(all) << "read " << (all ? all->size() : 0) << " rows";
    EXPECT_FALSE(repo().GetByID(*bad));
    EXPECT_TRUE(repo().GetByID(*good));
  }
}

// Sentinels written from outside at the ends of the four-digit years.
TEST_F(MachineRepositoryTest, TimesAtTheEndsOfTheYearRangeAreRead) {
  Machine m;
  m.Name = "sentinel";
  auto id = repo().Create(m);
  ASSERT_TRUE(id);
  // One value has an offset and the other no zone at all; the one without a zone is read as UTC,
  // as the "Z" in the expected text shows.
  Sql("UPDATE machines SET last_seen_at = '0001-01-01 00:00:00+00:00', created_at = "
      "'9999-12-31 00:00:00' WHERE id = " +
      std::to_string(*id));
  auto all = repo().GetAll();
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].LastSeenAt, kEarliestTime);
  EXPECT_EQ(FormatRfc3339((*all)[0].CreatedAt), "9999-12-31T00:00:00Z");
}

// Covers both directions: a machine cannot name a missing key, and neither a key nor a machine can
// be deleted while another row refers to it.
TEST_F(MachineRepositoryTest, ForeignKeysRefuseDanglingReferences) {
  Machine m;
  m.Name = "m";
  m.SSHKeyID = 999;
  EXPECT_FALSE(repo().Create(m)) << "a key id without a key";

  m.SSHKeyID = AddKey();
  auto id = repo().Create(m);
  ASSERT_TRUE(id);
  EXPECT_FALSE(SSHKeyRepository(db()).Delete(*m.SSHKeyID)) << "a key in use";

  // m now stands for the stored row, so this update fails because of key 998 and not because the
  // machine is missing.
  m.ID = *id;
  m.SSHKeyID = 998;
  EXPECT_FALSE(repo().Update(m)) << "updating to a key id without a key";

  struct Case {
    std::string name;
    std::string column;
  };
  // Either column of sync_pairs must block the deletion by itself, so each pass uses a new machine
  // and fills just one of them.
  for (const Case& c :
       std::vector<Case>{{"source", "source_machine_id"}, {"destination", "dest_machine_id"}}) {
    SCOPED_TRACE(c.name);
    Machine other;
    other.Name = c.name;
    auto used = repo().Create(other);
    ASSERT_TRUE(used);
    Sql("INSERT INTO sync_pairs (name, " + c.column + ", source_path, dest_path) VALUES ('p', " +
        std::to_string(*used) + ", '/a', '/b')");
    EXPECT_FALSE(repo().Delete(*used));
    EXPECT_TRUE(repo().GetByID(*used));
  }
  EXPECT_TRUE(repo().Delete(*id)) << "a machine no pair names";
  EXPECT_TRUE(repo().GetByID(*id).error().is(db::kNoRows));
}

}  // namespace
}  // namespace tidewell::models
