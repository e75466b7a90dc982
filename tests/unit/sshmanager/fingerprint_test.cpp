#include "sshmanager/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"
#include "unit/sshmanager/keygen.h"

namespace tidewell::sshmanager {
namespace {

using tidewell::testing::ReadFile;
using tidewell::testing::ScratchDir;

TEST(Fingerprint, MatchesSshKeygen) {
  ScratchDir tmp{"tw-ssh-"};
  ASSERT_TRUE(testutil::SshKeygen(tmp / "id"));
  const std::string line = ReadFile(tmp / "id.pub");
  const auto listed = testutil::RunCommand("ssh-keygen -l -E sha256 -f " + (tmp / "id.pub")).out;
  // "256 SHA256:<43 chars> test (ED25519)"
  const std::string want = listed.substr(listed.find(' ') + 1, 7 + 43);
  for (const std::string& text : {line, "  " + line + "  ", testutil::KeyPart(line),
                                  "other-type\t" + line.substr(line.find(' ') + 1)}) {
    auto fp = Fingerprint(text);
    ASSERT_TRUE(fp.has_value()) << text;
    EXPECT_EQ(*fp, want) << text;
  }
}

TEST(Fingerprint, AnyBase64SecondField) {
  struct Case {
    std::string line;
    std::string want;
  };
  // SHA-256 of three zero bytes and of "a".
  const std::vector<Case> cases = {
      {"x AAAA", "SHA256:cJ6AyISHokEeHuTfufIqhhSS0gxHZRUMDHlKvXD4FHw"},
      {"x AAAA y z", "SHA256:cJ6AyISHokEeHuTfufIqhhSS0gxHZRUMDHlKvXD4FHw"},
      {"x YQ==", "SHA256:ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs"},
  };
  for (const auto& c : cases) {
    auto fp = Fingerprint(c.line);
    ASSERT_TRUE(fp.has_value()) << c.line << ": " << fp.error().message();
    EXPECT_EQ(*fp, c.want) << c.line;
  }
}

TEST(Fingerprint, Refusals) {
  struct Case {
    std::string line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "invalid public key format"},
      {"   ", "invalid public key format"},
      {"ssh-ed25519", "invalid public key format"},
      {"ssh-ed25519 not*base64", "decoding public key: illegal base64 data at input byte 3"},
      {"ssh-ed25519 YQ", "decoding public key: illegal base64 data at input byte 2"},
      {"ssh-ed25519 YQ=a", "decoding public key: illegal base64 data at input byte 3"},
      {"ssh-ed25519 YQ==YQ==", "decoding public key: illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    auto fp = Fingerprint(c.line);
    ASSERT_FALSE(fp.has_value()) << c.line;
    EXPECT_EQ(fp.error().message(), c.error) << c.line;
  }
}

}  // namespace
}  // namespace tidewell::sshmanager
