/*
 * Runs UserRepository: accounts are created if missing, looked up by name and given new password
 * hashes. The hashes are plain strings that must come back unchanged, so no hashing takes place
 * here.
 */
#include "models/user.h"

#include <gtest/gtest.h>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

class UserRepositoryTest : public testing::DbTest {
 protected:
  UserRepository repo() { return UserRepository(db()); }

  // ID 0 is just a filler: the database assigns the real id, which the first test expects to be
  // above 0.
  User Account(std::string name, std::string hash, std::string role) {
    return {.ID = 0,
            .Username = std::move(name),
            .PasswordHash = std::move(hash),
            .Role = std::move(role)};
  }
};

TEST_F(UserRepositoryTest, UsersAreFoundByTheirExactName) {
  // The result wraps a bool, hence the dereference: an empty table is a success holding false.
  EXPECT_FALSE(*repo().Any());
  ASSERT_TRUE(*repo().CreateIfMissing(Account("admin", "$2a$10$hash", "admin")));
  auto found = repo().GetByUsername("admin");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_GT(found->ID, 0);
  EXPECT_EQ(found->Username, "admin");
  EXPECT_EQ(found->PasswordHash, "$2a$10$hash");
  EXPECT_EQ(found->Role, "admin");
  EXPECT_TRUE(*repo().Any());
  // Near misses of "admin": names are matched without folding case or trimming spaces.
  for (const char* other : {"Admin", " admin", "admin ", "", "nobody"}) {
    SCOPED_TRACE(other);
    auto missing = repo().GetByUsername(other);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(db::kNoRows));
  }
}

TEST_F(UserRepositoryTest, CreatingLeavesAnExistingAccountAsItIs) {
  ASSERT_TRUE(*repo().CreateIfMissing(Account("ops", "first", "viewer")));
  // A taken name is a success holding false, and neither the new hash nor the new role is stored.
  auto again = repo().CreateIfMissing(Account("ops", "second", "admin"));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(*again);
  auto kept = repo().GetByUsername("ops");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->PasswordHash, "first");
  EXPECT_EQ(kept->Role, "viewer");
}

// The returned bool tells whether an account was created. The role argument counts only in that
// case: "admin" is ignored for the existing viewer but used for "fresh".
TEST_F(UserRepositoryTest, SetPasswordChangesTheHashOrCreatesTheAccount) {
  ASSERT_TRUE(*repo().CreateIfMissing(Account("viewer", "old", "viewer")));
  auto changed = repo().SetPassword("viewer", "new", "admin");
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_FALSE(*changed) << "an existing account is not created again";
  auto viewer = repo().GetByUsername("viewer");
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->PasswordHash, "new");
  EXPECT_EQ(viewer->Role, "viewer") << "only the hash changes";

  auto created = repo().SetPassword("fresh", "hash", "admin");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(*created);
  auto fresh = repo().GetByUsername("fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->PasswordHash, "hash");
  EXPECT_EQ(fresh->Role, "admin");
}

}  // namespace
}  // namespace tidewell::models
