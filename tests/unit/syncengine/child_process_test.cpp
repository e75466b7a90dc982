// What rsync (and through it ssh) is started with: its environment, its
// signal mask and signal dispositions.
#include "syncengine/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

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

// The mask and ignored signals of `/proc/self/status` as the child shows
// them ("SigBlk:\t0000000000000000").
struct SignalState {
  uint64_t blocked = ~0ULL;
  uint64_t ignored = ~0ULL;
};

SignalState ReadSignalState(const std::string& status) {
  SignalState state;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigBlk:")) state.blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigIgn:")) state.ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  return state;
}

uint64_t Bit(int sig) { return 1ULL << (sig - 1); }

// The server blocks its shutdown signals in every thread (they reach only
// its sigwait) and its parent may have left SIGPIPE & co. ignored; rsync
// must start with neither, or a killed ssh pipe or a Ctrl-C would never
// end it.
TEST(ChildSignalsTest, TheChildStartsWithAClearMaskAndDefaultDispositions) {
  const std::vector<int> ignoredHere = {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT};
  std::vector<struct sigaction> saved(ignoredHere.size());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (size_t i = 0; i < ignoredHere.size(); ++i) {
    ASSERT_EQ(sigaction(ignoredHere[i], &ignore, &saved[i]), 0);
  }

  std::string status;
  std::string error;
  // The child inherits the mask of the thread that starts it.
  std::thread starter([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGCHLD}) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    auto child = ChildProcess::Start({"cat", "/proc/self/status"});
    if (!child) {
      error = child.error().message();
      return;
    }
    char buf[4096];
    for (ssize_t n; (n = read(child->stdoutFd(), buf, sizeof buf)) > 0;) {
      status.append(buf, static_cast<size_t>(n));
    }
    child->CloseOutputs();
    if (child->Wait() != 0) error = "cat failed";
  });
  starter.join();
  for (size_t i = 0; i < ignoredHere.size(); ++i) sigaction(ignoredHere[i], &saved[i], nullptr);

  ASSERT_EQ(error, "");
  const SignalState child = ReadSignalState(status);
  EXPECT_EQ(child.blocked, 0u) << status;
  for (int sig : ignoredHere) {
    EXPECT_EQ(child.ignored & Bit(sig), 0u) << "signal " << sig << " ignored in the child";
  }
}

}  // namespace
}  // namespace tidewell::syncengine
