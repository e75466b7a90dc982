#include "sshmanager/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sshmanager/fingerprint.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "unit/sshmanager/keygen.h"

namespace tidewell::sshmanager {
namespace {

using tidewell::testing::FileMode;
using tidewell::testing::ReadFile;
using tidewell::testing::ScratchDir;
using tidewell::testing::WriteFile;

using testutil::KeyPart;
using testutil::RunCommand;
using testutil::SshKeygen;

// The public line that ssh-keygen derives from a private key in a format it
// reads (OpenSSH 9.2 does not read PKCS #8 Ed25519 keys, so those are
// converted first).
std::string SshKeygenPublic(const std::string& privatePath, const ScratchDir& dir) {
  const std::string converted = dir / "converted";
  std::filesystem::remove(converted);
  if (!WriteOpenSSHPrivateKey(privatePath, converted)) return "";
  return KeyPart(RunCommand("ssh-keygen -y -f " + converted).out);
}

TEST(EnsureServerKey, CreatesKeyFilesOnAFreshDirectory) {
  ScratchDir tmp{"tw-ssh-"};
  const std::string sshDir = tmp / "data/ssh";
  auto line = EnsureServerKey(sshDir);
  ASSERT_TRUE(line.has_value()) << line.error().message();

  EXPECT_EQ(FileMode(tmp / "data"), 0700);
  EXPECT_EQ(FileMode(sshDir), 0700);
  EXPECT_EQ(FileMode(sshDir + "/id_ed25519"), 0600);
  EXPECT_EQ(FileMode(sshDir + "/id_ed25519.pub"), 0644);

  const std::string pem = ReadFile(sshDir + "/id_ed25519");
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
  EXPECT_TRUE(pem.ends_with("\n-----END PRIVATE KEY-----\n")) << pem;
  EXPECT_EQ(ReadFile(sshDir + "/id_ed25519.pub"), *line);
  EXPECT_TRUE(line->starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI")) << *line;
  EXPECT_TRUE(line->ends_with(" tidewell")) << *line;
  EXPECT_EQ(line->find('\n'), std::string::npos);

  EXPECT_EQ(SshKeygenPublic(sshDir + "/id_ed25519", tmp), KeyPart(*line));
}

TEST(EnsureServerKey, SecondCallChangesNothing) {
  ScratchDir tmp{"tw-ssh-"};
  auto first = EnsureServerKey(tmp.path());
  ASSERT_TRUE(first.has_value());
  const std::string pem = ReadFile(tmp / "id_ed25519");
  auto second = EnsureServerKey(tmp.path());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(ReadFile(tmp / "id_ed25519"), pem);
  EXPECT_EQ(ReadFile(tmp / "id_ed25519.pub"), *first);
}

TEST(EnsureServerKey, PublicFileContents) {
  struct Case {
    const char* name;
    // Turns the first call's line into the public file's new content.
    std::string (*content)(const std::string& line);
    // What the second call gives, from the first line.
    std::string (*want)(const std::string& line);
  };
  const std::vector<Case> cases = {
      {"one word is rebuilt from the private key",
       [](const std::string&) { return std::string("garbage"); },
       [](const std::string& line) { return line; }},
      {"empty file is rebuilt", [](const std::string&) { return std::string(); },
       [](const std::string& line) { return line; }},
      {"a foreign comment is kept",
       [](const std::string& line) { return KeyPart(line) + " ops@host"; },
       [](const std::string& line) { return KeyPart(line) + " ops@host"; }},
      {"surrounding blanks are dropped",
       [](const std::string& line) { return "  " + line + "\n\n"; },
       [](const std::string& line) { return line; }},
  };
  for (const auto& c : cases) {
    ScratchDir tmp{"tw-ssh-"};
    auto first = EnsureServerKey(tmp.path());
    ASSERT_TRUE(first.has_value());
    WriteFile(tmp / "id_ed25519.pub", c.content(*first));
    auto second = EnsureServerKey(tmp.path());
    ASSERT_TRUE(second.has_value()) << c.name << ": " << second.error().message();
    EXPECT_EQ(*second, c.want(*first)) << c.name;
  }
}

TEST(EnsureServerKey, RewritesAOneWordPublicFile) {
  ScratchDir tmp{"tw-ssh-"};
  auto first = EnsureServerKey(tmp.path());
  ASSERT_TRUE(first.has_value());
  WriteFile(tmp / "id_ed25519.pub", "ssh-ed25519");
  auto second = EnsureServerKey(tmp.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(ReadFile(tmp / "id_ed25519.pub"), *first);
}

TEST(EnsureServerKey, MissingPublicFileIsAnErrorAndStaysMissing) {
  ScratchDir tmp{"tw-ssh-"};
  ASSERT_TRUE(EnsureServerKey(tmp.path()).has_value());
  std::filesystem::remove(tmp / "id_ed25519.pub");
  auto again = EnsureServerKey(tmp.path());
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message().starts_with("reading public key: "))
      << again.error().message();
  EXPECT_FALSE(std::filesystem::exists(tmp / "id_ed25519.pub"));
}

TEST(EnsureServerKey, UnreadablePrivateKeyCannotRepairThePublicFile) {
  ScratchDir tmp{"tw-ssh-"};
  WriteFile(tmp / "id_ed25519", "not a key");
  WriteFile(tmp / "id_ed25519.pub", "oneword");
  auto line = EnsureServerKey(tmp.path());
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message(), "recovering public key: no PEM block in private key file");
  EXPECT_EQ(ReadFile(tmp / "id_ed25519.pub"), "oneword");
}

TEST(EnsureServerKey, SshDirThatIsAFileFails) {
  ScratchDir tmp{"tw-ssh-"};
  WriteFile(tmp / "ssh", "");
  auto line = EnsureServerKey(tmp / "ssh");
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().message().starts_with("creating ssh dir: ")) << line.error().message();
}

TEST(GenerateKeyPair, WritesBothFilesAndRefusesAReusedLabel) {
  ScratchDir tmp{"tw-ssh-"};
  const std::string keysDir = tmp / "ssh/keys";
  auto pair = GenerateKeyPair("backup", keysDir);
  ASSERT_TRUE(pair.has_value()) << pair.error().message();
  EXPECT_EQ(pair->privateKeyPath, keysDir + "/backup.key");
  EXPECT_EQ(pair->publicKeyPath, keysDir + "/backup.key.pub");
  EXPECT_EQ(FileMode(keysDir), 0700);
  EXPECT_EQ(FileMode(pair->privateKeyPath), 0600);
  EXPECT_EQ(FileMode(pair->publicKeyPath), 0644);
  EXPECT_EQ(ReadFile(pair->publicKeyPath), pair->publicKey);
  EXPECT_TRUE(pair->publicKey.ends_with(" backup"));
  EXPECT_EQ(*Fingerprint(pair->publicKey), pair->fingerprint);

  const auto listed = RunCommand("ssh-keygen -l -E sha256 -f " + pair->publicKeyPath).out;
  EXPECT_NE(listed.find(" " + pair->fingerprint + " backup"), std::string::npos) << listed;
  EXPECT_EQ(SshKeygenPublic(pair->privateKeyPath, tmp), KeyPart(pair->publicKey));

  const std::string pem = ReadFile(pair->privateKeyPath);
  auto again = GenerateKeyPair("backup", keysDir);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "key already exists");
  EXPECT_EQ(ReadFile(pair->privateKeyPath), pem);
  EXPECT_EQ(ReadFile(pair->publicKeyPath), pair->publicKey);
}

TEST(GenerateKeyPair, AFailureAtAnyStepLeavesNoFile) {
  struct Case {
    std::string name;
    std::string label;
    bool publicPathIsADirectory;
    std::string error;
  };
  const std::vector<Case> cases = {
      // "<label>.key" fits a file name of 255 bytes, "<label>.key.pub" does not.
      {"public name too long", std::string(250, 'k'), false, "writing public key: "},
      {"public path taken by a directory", "taken", true, "writing public key: "},
      {"private name too long", std::string(252, 'k'), false, "creating private key file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir tmp{"tw-ssh-"};
    const std::string keysDir = tmp / "keys";
    std::filesystem::create_directories(keysDir);
    const std::string publicPath = GeneratedKeyPath(c.label, keysDir) + ".pub";
    if (c.publicPathIsADirectory) std::filesystem::create_directory(publicPath);

    auto pair = GenerateKeyPair(c.label, keysDir);
    ASSERT_FALSE(pair.has_value());
    EXPECT_TRUE(pair.error().message().starts_with(c.error)) << pair.error().message();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(keysDir)) {
      left.push_back(e.path().string());
    }
    EXPECT_EQ(left, c.publicPathIsADirectory ? std::vector<std::string>{publicPath}
                                             : std::vector<std::string>{});
  }
}

TEST(GenerateKeyPair, ReplacesAStrayPairOnlyWhenAsked) {
  ScratchDir tmp{"tw-ssh-"};
  const std::string keysDir = tmp / "keys";
  auto first = GenerateKeyPair("backup", keysDir);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->privateKeyPath, GeneratedKeyPath("backup", keysDir));
  const std::string pem = ReadFile(first->privateKeyPath);

  auto refused = GenerateKeyPair("backup", keysDir, ExistingKeyFiles::kRefuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "key already exists");
  EXPECT_EQ(ReadFile(first->privateKeyPath), pem);

  auto replaced = GenerateKeyPair("backup", keysDir, ExistingKeyFiles::kReplace);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_NE(replaced->publicKey, first->publicKey);
  EXPECT_NE(ReadFile(replaced->privateKeyPath), pem);
  EXPECT_EQ(ReadFile(replaced->publicKeyPath), replaced->publicKey);
  EXPECT_EQ(FileMode(replaced->privateKeyPath), 0600);
  EXPECT_EQ(SshKeygenPublic(replaced->privateKeyPath, tmp), KeyPart(replaced->publicKey));
}

TEST(EnsureServerKey, AFailedFirstKeyLeavesNoFile) {
  ScratchDir tmp{"tw-ssh-"};
  const std::string sshDir = tmp / "ssh";
  std::filesystem::create_directories(sshDir + "/id_ed25519.pub");
  auto line = EnsureServerKey(sshDir);
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().message().starts_with("writing public key: ")) << line.error().message();
  EXPECT_FALSE(std::filesystem::exists(sshDir + "/id_ed25519"));
}

TEST(GenerateKeyPair, AcceptsPlainNamesWithBlanks) {
  ScratchDir tmp{"tw-ssh-"};
  for (const char* name : {"my laptop", ".hidden", "Ünïcode-ключ", "a..b"}) {
    auto pair = GenerateKeyPair(name, tmp.path());
    ASSERT_TRUE(pair.has_value()) << name << ": " << pair.error().message();
    EXPECT_EQ(pair->privateKeyPath, tmp / (std::string(name) + ".key"));
    EXPECT_TRUE(std::filesystem::exists(pair->publicKeyPath)) << name;
  }
}

TEST(GenerateKeyPair, RefusedNamesWriteNothing) {
  const std::vector<std::string> names = {"",
                                          ".",
                                          "..",
                                          "a/b",
                                          "../escape",
                                          "/abs",
                                          "x/",
                                          "line\nbreak",
                                          "cr\r",
                                          "tab\t",
                                          "nul" + std::string(1, '\0') + "x",
                                          "del\x7f",
                                          "dq\"",
                                          "sq'",
                                          "back\\slash"};
  for (const auto& name : names) {
    ScratchDir tmp{"tw-ssh-"};
    auto pair = GenerateKeyPair(name, tmp / "keys");
    ASSERT_FALSE(pair.has_value()) << name;
    EXPECT_TRUE(pair.error().message().starts_with("invalid key name")) << pair.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << name;
  }
}

TEST(PublicKeyFromPrivateKeyFile, ReadsOpenSSHKeysFromSshKeygen) {
  ScratchDir tmp{"tw-ssh-"};
  ASSERT_TRUE(SshKeygen(tmp / "id"));
  auto key = PublicKeyFromPrivateKeyFile(tmp / "id");
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(*key, KeyPart(ReadFile(tmp / "id.pub")));
  EXPECT_EQ(*key, KeyPart(RunCommand("ssh-keygen -y -f " + (tmp / "id")).out));

  auto line = RegeneratePublicKeyFromPrivateKeyFile(tmp / "id", "deploy");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->publicKey, *key + " deploy");
  const auto listed = RunCommand("ssh-keygen -l -E sha256 -f " + (tmp / "id.pub")).out;
  EXPECT_NE(listed.find(" " + line->fingerprint + " "), std::string::npos) << listed;
}

TEST(PublicKeyFromPrivateKeyFile, Failures) {
  ScratchDir tmp{"tw-ssh-"};
  ASSERT_TRUE(SshKeygen(tmp / "locked", "secret phrase"));
  WriteFile(tmp / "plain", "just some text\n");
  WriteFile(tmp / "pemjunk", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  WriteFile(tmp / "other", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string file;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"plain", "no PEM block in private key file"},
      {"missing", "open " + (tmp / "missing") + ": "},
      {"locked", "parsing private key: this private key is passphrase protected"},
      {"pemjunk", "parsing private key: "},
      {"other", "parsing private key: unsupported key type \"CERTIFICATE\""},
  };
  for (const auto& c : cases) {
    auto key = PublicKeyFromPrivateKeyFile(tmp / c.file);
    ASSERT_FALSE(key.has_value()) << c.file;
    EXPECT_TRUE(key.error().message().starts_with(c.prefix))
        << c.file << ": " << key.error().message();
    auto line = RegeneratePublicKeyFromPrivateKeyFile(tmp / c.file, "x");
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().message(), key.error().message());
  }
}

TEST(WriteOpenSSHPrivateKey, ConvertsKeysThatSshKeygenThenReads) {
  ScratchDir tmp{"tw-ssh-"};
  ASSERT_TRUE(SshKeygen(tmp / "openssh"));
  auto pair = GenerateKeyPair("pkcs8", tmp.path());
  ASSERT_TRUE(pair.has_value());
  WriteFile(tmp / "out", "old content");
  ::chmod((tmp / "out").c_str(), 0644);
  for (const std::string& source : {pair->privateKeyPath, tmp / "openssh"}) {
    ASSERT_TRUE(WriteOpenSSHPrivateKey(source, tmp / "out").has_value()) << source;
    EXPECT_EQ(FileMode(tmp / "out"), 0600);
    EXPECT_TRUE(ReadFile(tmp / "out").starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    const auto derived = RunCommand("ssh-keygen -y -f " + (tmp / "out"));
    EXPECT_EQ(derived.status, 0);
    EXPECT_EQ(KeyPart(derived.out), *PublicKeyFromPrivateKeyFile(source)) << source;
  }
  // Only the key files and the converted copy remain: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                          std::filesystem::directory_iterator()),
            5);
}

TEST(OpenSSHPrivateKeyText, GivesTheSameKeyWithTheCommentAndLeavesTheFile) {
  ScratchDir tmp{"tw-ssh-"};
  auto pair = GenerateKeyPair("laptop", tmp.path());
  ASSERT_TRUE(pair.has_value());
  const std::string stored = ReadFile(pair->privateKeyPath);
  auto text = OpenSSHPrivateKeyText(pair->privateKeyPath, "laptop key");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_TRUE(text->starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << *text;
  EXPECT_EQ(ReadFile(pair->privateKeyPath), stored);
  WriteFile(tmp / "given", *text);
  ::chmod((tmp / "given").c_str(), 0600);
  const auto derived = RunCommand("ssh-keygen -y -f " + (tmp / "given"));
  EXPECT_EQ(derived.status, 0);
  EXPECT_EQ(derived.out, KeyPart(pair->publicKey) + " laptop key\n");

  WriteFile(tmp / "plain", "hello");
  auto refused = OpenSSHPrivateKeyText(tmp / "plain", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "no PEM block in private key file");
}

TEST(WriteOpenSSHPrivateKey, RefusesWhatIsNoKey) {
  ScratchDir tmp{"tw-ssh-"};
  WriteFile(tmp / "plain", "hello");
  auto written = WriteOpenSSHPrivateKey(tmp / "plain", tmp / "out");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "no PEM block in private key file");
  EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
}

}  // namespace
}  // namespace tidewell::sshmanager
