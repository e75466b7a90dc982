// The environment that rsync (and through it ssh) is started with.
#include "syncengine/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/env.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "syncengine/rsync_runner.h"

namespace tidewell::syncengine {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedEnv;

TEST(ChildEnvironmentTest, ServerSecretsAndTheAgentStayWithTheServer) {
  ScopedEnv secret("TIDEWELL_JWT_SECRET", "jwt-secret-value");
  ScopedEnv password("TIDEWELL_ADMIN_PASSWORD", "admin-password-value");
  ScopedEnv dataDir("TIDEWELL_DATA_DIR", "/var/lib/tidewell");
  ScopedEnv agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
  ScopedEnv kept("TW_TEST_KEPT", "kept value");

  const auto env = ChildEnvironment();
  EXPECT_THAT(env, Contains("TW_TEST_KEPT=kept value"));
  EXPECT_THAT(env, Contains(::testing::StartsWith("PATH=")));
  for (const std::string& e : env) {
    EXPECT_THAT(e, Not(::testing::StartsWith("TIDEWELL_")));
    EXPECT_THAT(e, Not(::testing::StartsWith("SSH_AUTH_SOCK=")));
  }

  // What a started rsync really sees.
  testing::FakeRsync fake;
  fake.SetScenario("env > \"$here/env\"");
  RsyncRunner runner("/nonexistent/ssh", "");
  RsyncConfig cfg;
  cfg.Source = "/a";
  cfg.Dest = "/b";
  auto res = runner.Run({}, cfg, nullptr);
  ASSERT_TRUE(res) << res.error().message();
  const std::string seen = testing::ReadFile(fake.File("bin/env"));
  EXPECT_THAT(seen, HasSubstr("TW_TEST_KEPT=kept value\n"));
  for (const char* hidden :
       {"jwt-secret-value", "admin-password-value", "TIDEWELL_", "SSH_AUTH_SOCK"}) {
    EXPECT_THAT(seen, Not(HasSubstr(hidden)));
  }
}

}  // namespace
}  // namespace tidewell::syncengine
