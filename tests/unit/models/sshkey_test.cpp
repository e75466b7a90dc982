/*
 * Takes stored SSH keys through create, read, update and delete, then checks the order of the full
 * list. The repository handles a path and a public key as text. Unlike the schedule lists, this
 * one fails as a whole when one row can't be read.
 */
#include "models/sshkey.h"

#include <gtest/gtest.h>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

using testing::At;

class SSHKeyRepositoryTest : public testing::DbTest {
 protected:
  SSHKeyRepository repo() { return SSHKeyRepository(db()); }
};

TEST_F(SSHKeyRepositoryTest, CreateGetUpdateDelete) {
  auto id = repo().Create("laptop", "/data/ssh/keys/1", "ssh-ed25519 AAAA laptop");
  ASSERT_TRUE(id) << id.error().message();

  auto got = repo().GetByID(*id);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ID, *id);
  EXPECT_EQ(got->Label, "laptop");
  EXPECT_EQ(got->PrivateKeyPath, "/data/ssh/keys/1");
  EXPECT_EQ(got->PublicKey, "ssh-ed25519 AAAA laptop");
  // Create is given no time, so the value read is compared with the text in the row.
  EXPECT_EQ(got->CreatedAt,
            At(QueryText("SELECT created_at FROM ssh_keys WHERE id = " + std::to_string(*id))));

  ASSERT_TRUE(repo().UpdatePublicKey(*id, "ssh-ed25519 BBBB laptop"));
  got = repo().GetByID(*id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->PublicKey, "ssh-ed25519 BBBB laptop");
  EXPECT_EQ(got->PrivateKeyPath, "/data/ssh/keys/1");

  // Updating or deleting an absent key succeeds; only reading one gives an error.
  EXPECT_TRUE(repo().UpdatePublicKey(*id + 100, "x")) << "a missing row is not an error";
  ASSERT_TRUE(repo().Delete(*id));
  auto gone = repo().GetByID(*id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(db::kNoRows));
  EXPECT_TRUE(repo().Delete(*id));
}

TEST_F(SSHKeyRepositoryTest, GetAllOrdersByLabelAndFailsOnABadRow) {
  for (const char* label : {"zeta", "Zeta", "alpha"})
    ASSERT_TRUE(repo().Create(label, "/k", "pub"));
  auto all = repo().GetAll();
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> labels;
  for (const auto& k : *all) labels.push_back(k.Label);
  // Byte order puts capitals first: Z is 90, a is 97 and z is 122.
  EXPECT_EQ(labels, (std::vector<std::string>{"Zeta", "alpha", "zeta"}));

  Sql("UPDATE ssh_keys SET created_at = NULL WHERE label = 'alpha'");
  EXPECT_FALSE(repo().GetAll());
}

}  // namespace
}  // namespace tidewell::models
