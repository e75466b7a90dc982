// The private key download as an administrator uses it: the file the
// server hands out loads in the host's OpenSSH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "child.h"
#include "support/scratch_dir.h"

namespace tidewell::testing {
namespace {

using ::testing::StartsWith;

TEST(SSHKeysProcessTest, DownloadedPrivateKeyLoadsInSshKeygen) {
  ScratchDir dir;
  const int port = FreePort();
  Child server({.args = {"-data-dir", dir / "data", "-addr", "127.0.0.1:" + std::to_string(port)},
                .env = {{"TIDEWELL_ADMIN_PASSWORD", "keys-test-pw"}},
                .cwd = dir.path()});
  ASSERT_TRUE(server.WaitForRecord("http server listening")) << server.err();
  ASSERT_TRUE(WaitUntilAccepting(port));
  const std::string cookie = LogIn(port, "admin", "keys-test-pw");
  ASSERT_FALSE(cookie.empty());

  const HttpAnswer created =
      HttpCall(port, "POST", "/api/ssh-keys", cookie, R"({"label":"deploy key","generate":true})");
  ASSERT_EQ(created.status, 201) << created.body;
  const Json key = Json::parse(created.body);
  const std::string storedPublic = key["public_key"];

  const HttpAnswer download =
      HttpCall(port, "GET",
               "/api/ssh-keys/" + std::to_string(key["id"].get<int64_t>()) + "/private", cookie);
  ASSERT_EQ(download.status, 200) << download.body;
  EXPECT_THAT(download.body, StartsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  const std::string file = dir.Write("downloaded.key", download.body);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

  // ssh-keygen prints the public half with the key's comment: the stored line.
  const Finished derived = RunToEnd({.args = {"-y", "-f", file}, .program = "/usr/bin/ssh-keygen"});
  EXPECT_EQ(derived.exit.status, 0) << derived.err;
  EXPECT_EQ(derived.out, storedPublic + "\n");
  EXPECT_THAT(storedPublic, ::testing::EndsWith(" deploy key"));

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait().status, 0);
}

}  // namespace
}  // namespace tidewell::testing
