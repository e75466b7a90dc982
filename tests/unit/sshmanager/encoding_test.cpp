#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "sshmanager/internal/base64.h"
#include "sshmanager/internal/pem.h"
#include "sshmanager/internal/ssh_wire.h"

namespace tidewell::sshmanager::internal {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, DecodesRfc4648Vectors) {
  struct Case {
    std::string plain, padded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeBase64(c.padded);
    ASSERT_TRUE(decoded.has_value()) << c.padded;
    EXPECT_EQ(*decoded, Bytes(c.plain)) << c.padded;
  }
}

TEST(Base64, RefusesBrokenText) {
  for (const char* text :
       {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v Zg==", "Zm9-", "Zg==Zg==", "====", "Zm9\n"}) {
    EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
  }
}

TEST(Pem, FindsTheFirstSoundBlock) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    std::string type;
    std::string body;
    bool encrypted;
  };
  const std::vector<Case> cases = {
      {"plain", "-----BEGIN X-----\nZm9v\nYmFy\n-----END X-----\n", true, "X", "foobar", false},
      {"text around, CRLF", "junk\r\n-----BEGIN A B-----\r\nZm9v\r\n-----END A B-----\r\ntail",
       true, "A B", "foo", false},
      {"no final line feed", "-----BEGIN X-----\nZm9v\n-----END X-----", true, "X", "foo", false},
      {"encrypted header",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\nZm9v\n-----END X-----\n", true,
       "X", "foo", true},
      {"skips a broken block",
       "-----BEGIN X-----\n!!\n-----END X-----\n-----BEGIN Y-----\nZm9v\n-----END Y-----\n", true,
       "Y", "foo", false},
      {"end type must match", "-----BEGIN X-----\nZm9v\n-----END Y-----\n", false, "", "", false},
      {"no end", "-----BEGIN X-----\nZm9v\n", false, "", "", false},
      {"not at line start", "x-----BEGIN X-----\nZm9v\n-----END X-----\n", false, "", "", false},
      {"nothing", "hello", false, "", "", false},
  };
  for (const auto& c : cases) {
    auto block = FindPemBlock(c.text);
    ASSERT_EQ(block.has_value(), c.found) << c.name;
    if (!block) continue;
    EXPECT_EQ(block->type, c.type) << c.name;
    EXPECT_EQ(std::string(block->bytes.begin(), block->bytes.end()), c.body) << c.name;
    EXPECT_EQ(block->encrypted, c.encrypted) << c.name;
  }
}

TEST(Pem, EncodesInFixedWidthLines) {
  const std::vector<uint8_t> data(60, 0xAB);  // 80 characters: one full line and 16
  const SecretString pem = EncodePem("PRIVATE KEY", data, 64);
  const std::string text(pem.begin(), pem.end());
  const std::string body = base64::Encode(data, base64::Alphabet::kStandard);
  EXPECT_EQ(text, "-----BEGIN PRIVATE KEY-----\n" + body.substr(0, 64) + "\n" + body.substr(64) +
                      "\n-----END PRIVATE KEY-----\n");
  auto back = FindPemBlock(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::equal(back->bytes.begin(), back->bytes.end(), data.begin(), data.end()));
}

TEST(WireReader, NeverReadsPastTheEnd) {
  const std::vector<uint8_t> data = {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9, 'x'};
  WireReader r(data);
  auto first = r.String();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(SameBytes(*first, "abc"));
  EXPECT_FALSE(r.String().has_value());  // claims 9 bytes, 1 left
  WireReader shortInt{std::span<const uint8_t>(data).first(3)};
  EXPECT_FALSE(shortInt.Uint32().has_value());
  const std::vector<uint8_t> huge = {0xff, 0xff, 0xff, 0xff, 'a'};
  WireReader hugeLen(huge);
  EXPECT_FALSE(hugeLen.String().has_value());
}

}  // namespace
}  // namespace tidewell::sshmanager::internal
