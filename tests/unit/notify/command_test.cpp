/*
 * Runs real bash scripts through RunCommand and checks what they receive, how their failures are
 * worded and how they are ended early. Scripts record what they saw in files in a scratch folder,
 * which the tests read after the call returns. A run can end by itself, at its time-out or through
 * a stop token, and each failure has its own message.
 */
#include "notify/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/env.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace tidewell::notify {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Not;
using ::testing::StartsWith;
using tidewell::testing::Eventually;
using tidewell::testing::ReadFile;
using tidewell::testing::ScopedEnv;
using tidewell::testing::ScratchDir;

// Whether `pid` names a process that has not ended (a zombie has).
bool Running(pid_t pid) {
  // The state letter follows the name in parentheses, as in "123 (sleep) S 1". The name may itself
  // contain a parenthesis, so the search is for the last one, and the letter stands two places
  // after it. Text without any parenthesis counts as not running.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class CommandTest : public ::testing::Test {
 protected:
  // A bash script in the scratch folder; gives its path.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_.Write(name, "#!/bin/bash\n" + body + "\n");
    // The script is started by its path, so it needs execute permission.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  ScratchDir dir_{"tw-notify-cmd-"};
};

TEST_F(CommandTest, GetsItsArgumentsEnvironmentAndInput) {
  // All three variables hold the same marker, so one search through the child's environment below
  // covers them.
  ScopedEnv secret("TIDEWELL_JWT_SECRET", "do-not-pass");
  ScopedEnv password("TIDEWELL_ADMIN_PASSWORD", "do-not-pass");
  ScopedEnv url("TIDEWELL_NOTIFY_WEBHOOK_URL", "https://hooks.example.org/do-not-pass");
  const std::string script =
      Script("hook", "printf '%s\\n' \"$@\" > '" + dir_ / "args" + "'\nenv > '" + dir_ / "env" +
                         "'\ncat > '" + dir_ / "stdin" + "'");
  const std::string input = R"({"text":"Tidewell: sync pair \"docs\" failed"})";

  auto ran =
      RunCommand({script, "--tidewell", "two words"},
                 CommandEnvironment({{"TIDEWELL_JOB_ID", "42"}, {"TIDEWELL_TRIGGER", "manual"}}),
                 input, 10s, {});
  ASSERT_TRUE(ran) << ran.error().message();

  // One argument per line shows that "two words" arrived as a single argument.
  EXPECT_EQ(ReadFile(dir_ / "args"), "--tidewell\ntwo words\n");
  EXPECT_EQ(ReadFile(dir_ / "stdin"), input);
  std::vector<std::string> env;
  std::istringstream lines(ReadFile(dir_ / "env"));
  for (std::string line; std::getline(lines, line);) env.push_back(line);
  EXPECT_THAT(env, Contains("TIDEWELL_JOB_ID=42"));
  EXPECT_THAT(env, Contains("TIDEWELL_TRIGGER=manual"));
  EXPECT_THAT(env, Contains(StartsWith("PATH=")));
  EXPECT_THAT(env, Each(Not(::testing::HasSubstr("do-not-pass"))));
}

TEST_F(CommandTest, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"non-zero exit keeps the end of stderr",
       {Script("fail", "echo 'mail: cannot send' >&2\nexit 3")},
       "exited with status 3: mail: cannot send"},
      {"killed by a signal", {Script("killed", "kill -9 $$")}, "ended by a signal"},
      {"program missing", {"tidewell-no-such-program"}, "starting tidewell-no-such-program: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = RunCommand(c.argv, CommandEnvironment({}), "{}", 10s, {});
    ASSERT_FALSE(ran);
    // Only the beginning is compared, as the reason that follows a failed start is not fixed here.
    EXPECT_THAT(ran.error().message(), StartsWith(c.wantError));
  }
}

TEST_F(CommandTest, KilledWithWhatItStartedAtTheTimeOut) {
  // The script leaves a child of its own behind; both must go.
  const std::string script =
      Script("slow", "sleep 300 &\necho $! > '" + dir_ / "child" + "'\nwait");
  // The script waits for its sleeping child, so it is still running when the second is up.
  auto ran = RunCommand({script}, CommandEnvironment({}), "", 1s, {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "killed after its time-out of 1 s");
  const pid_t child = std::stoi(ReadFile(dir_ / "child"));
  // Polls, because a killed process may take a moment to disappear.
  EXPECT_TRUE(Eventually([&] { return !Running(child); })) << "sleep still runs";
}

TEST_F(CommandTest, IgnoringItsInputIsFine) {
  // Exits without reading a body larger than a pipe holds.
  auto ran = RunCommand({Script("deaf", "exit 0")}, CommandEnvironment({}),
                        std::string(4 << 20, 'x'), 10s, {});
  // The body is 4 MiB. The script's exit status of 0 decides the result, even though the input was
  // not taken in full.
  EXPECT_TRUE(ran) << ran.error().message();
}

TEST_F(CommandTest, StopKillsIt) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // The time-out of one hour is far off, so only the stop request can end this run. With exec,
  // sleep takes the place of bash and no second process is involved.
  auto ran = RunCommand({Script("slow", "exec sleep 300")}, CommandEnvironment({}), "", 1h,
                        stop.get_token());
  // Must come before the ASSERT, which returns on failure: destroying a thread that has not been
  // joined ends the program.
  stopper.join();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "killed at shutdown");
}

}  // namespace
}  // namespace tidewell::notify
