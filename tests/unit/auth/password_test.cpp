#include "auth/password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::auth {
namespace {

TEST(HashPassword, BcryptTextThatVerifies) {
  const std::string password = "correct horse";
  auto hash = HashPassword(password);
  ASSERT_TRUE(hash.has_value()) << hash.error().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2a$10$")) << *hash;
  EXPECT_TRUE(VerifyPassword(*hash, password));
  EXPECT_FALSE(VerifyPassword(*hash, "correct horsE"));
  EXPECT_FALSE(VerifyPassword(*hash, ""));
  auto again = HashPassword(password);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *hash);  // a fresh salt each time
}

TEST(HashPassword, LengthLimits) {
  const std::string max(72, 'x');
  auto hash = HashPassword(max);
  ASSERT_TRUE(hash.has_value());
  EXPECT_TRUE(VerifyPassword(*hash, max));
  // bcrypt reads 72 bytes at most, so longer inputs are refused rather
  // than silently cut.
  EXPECT_FALSE(VerifyPassword(*hash, max + "y"));

  auto tooLong = HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_TRUE(tooLong.error().is(kPasswordTooLong));
  EXPECT_EQ(tooLong.error().message(), "bcrypt: password length exceeds 72 bytes");

  // bcrypt would stop at the NUL and accept "abc" for "abc\0def".
  EXPECT_FALSE(HashPassword(std::string("abc\0def", 7)).has_value());
}

TEST(VerifyPassword, KnownHashesFromOtherImplementations) {
  struct Case {
    std::string hash, password;
    bool match;
  };
  const std::vector<Case> cases = {
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*", true},
      {"$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U*", false},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeX", "U*U", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyPassword(c.hash, c.password), c.match) << c.hash << " " << c.password;
  }
}

TEST(VerifyPassword, FalseForTextsThatAreNoBcryptHash) {
  const std::vector<std::string> hashes = {
      "",
      "secret",
      "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe",  // one short
      // Real crypt(3) hashes of "secret" in other methods: crypt_rn would
      // accept them, VerifyPassword must not.
      "$1$saltsalt$9xy1btjgzLYfb7hivXtC//",
      "$5$saltsalt$0IyaXrmV7.sGNS6tirgqHLqX/G.FBvgkYA.lpPdS5sA",
      "abNANd1rDfiNc",
      "$2a$99$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
  };
  for (const auto& hash : hashes) {
    EXPECT_FALSE(VerifyPassword(hash, "secret")) << hash;
    EXPECT_FALSE(VerifyPassword(hash, "")) << hash;
  }
}

}  // namespace
}  // namespace tidewell::auth
