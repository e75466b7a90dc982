// The command line and the failures before the server starts: exit
// statuses, exact texts, and that nothing is touched on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "support/scratch_dir.h"

namespace tidewell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the server binary to completion and checks its exit status, both output streams and what is
// left on disk. The tests are split by how far start-up gets: version and help requests end with
// 0, option errors with 2, and configuration or data folder failures with 1. Each test loops over
// argument lists and passes them to RunToEnd, which returns once the child has ended, so the
// folder checks after it see the final state.
bool IsEmptyDir(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

TEST(CliTest, VersionPrintsOnlyTheVersion) {
  // The last two cases mix the flag with missing paths and an unusable address. Status 0 and an
  // empty standard error mean that the flag wins before those values are used, wherever it stands
  // in the list.
  const std::vector<std::vector<std::string>> cases = {
      {"-version"},
      {"--version"},
      {"--version=true"},
      {"-version", "-config", "/nonexistent/config.yaml", "-data-dir", "/nonexistent/data"},
      {"-config=/nonexistent/x.yaml", "--addr", "not an address", "-version"},
  };
  for (const auto& args : cases) {
    // A new directory for each case, so that something left behind by one run cannot fail the
    // check of the next.
    ScratchDir cwd;
    Finished run = RunToEnd({.args = args, .cwd = cwd.path()});
    SCOPED_TRACE(args.front());
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, "1.0.8\n");
    EXPECT_EQ(run.err, "");
    // No configuration read, no folder made.
    EXPECT_TRUE(IsEmptyDir(cwd.path()));
  }
}

TEST(CliTest, HelpExitsZero) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    ScratchDir cwd;
    Finished run = RunToEnd({.args = {flag}, .cwd = cwd.path()});
    EXPECT_EQ(run.exit.status, 0) << flag;
    EXPECT_THAT(run.out, HasSubstr("Usage")) << flag;
    EXPECT_THAT(run.out, HasSubstr("Path to config.yaml")) << flag;
    EXPECT_TRUE(IsEmptyDir(cwd.path())) << flag;
  }
}

TEST(CliTest, BadOptionsExitTwoWithProblemAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // "-nope" is looked for with one dash, which also matches a message that repeats both. "-config"
  // and "--addr" stand last here, so their value is missing.
  const std::vector<Case> cases = {
      {{"-bogus"}, "-bogus"},        {{"--data-dir", "/x", "--nope=1"}, "-nope"},
      {{"-config"}, "-config"},      {{"--addr"}, "-addr"},
      {{"-version=maybe"}, "maybe"},
  };
  for (const auto& c : cases) {
    ScratchDir cwd;
    Finished run = RunToEnd({.args = c.args, .cwd = cwd.path()});
    SCOPED_TRACE(c.problem);
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.problem));
    EXPECT_THAT(run.err, HasSubstr("Usage"));
    EXPECT_TRUE(IsEmptyDir(cwd.path()));
  }
}

TEST(CliTest, ConfigurationFailuresArePlainTextWithStatusOne) {
  ScratchDir dir;
  const std::string confDir = dir.path() + "/conf.d";
  std::filesystem::create_directory(confDir);
  const std::string badYaml = dir.path() + "/bad.yaml";
  std::ofstream(badYaml) << "auth:\n  jwt_expiry_hours: abc\n";
  const std::string badStatus = dir.path() + "/bad-status.yaml";
  // The message expected below names column 7 because the list opens there: two spaces, "on:" and
  // one more space fill columns 1 to 6.
  std::ofstream(badStatus) << "notify:\n  on: [failed, broken]\n";
  const std::string blocker = dir.path() + "/blocker";
  // A regular file as the parent makes mkdir fail for root too, which a permission bit would not.
  std::ofstream(blocker) << "a file where a folder should be";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string wantPrefix;
  };
  const std::vector<Case> cases = {
      {"config is a folder",
       {"-config", confDir, "-data-dir", dir.path() + "/d1"},
       "config error: reading config: read " + confDir + ": is a directory\n"},
      {"wrong-typed value",
       {"-config", badYaml, "-data-dir", dir.path() + "/d2"},
       "config error: parsing config: "},
      {"unknown status to notify on",
       {"-config", badStatus, "-data-dir", dir.path() + "/d3"},
       "config error: parsing config: line 2, column 7: notify.on: \"broken\" is not one of "
       "failed, cancelled, success\n"},
      {"data dir below a file",
       {"-data-dir", blocker + "/data"},
       "failed to create dirs: creating dir " + blocker + "/data: mkdir "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finished run = RunToEnd({.args = c.args, .cwd = dir.path()});
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 1);
    EXPECT_THAT(run.err, StartsWith(c.wantPrefix));
    // One plain line, no JSON record: the logger is not installed yet.
    EXPECT_EQ(run.err.find('{'), std::string::npos) << run.err;
    // With a prefix that ends in a newline, this count pins the whole of standard error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_EQ(run.out, "");
  }
  // Each of these cases has a data folder of its own, so a folder found here points to the case
  // that made it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/d1"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/d2"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/d3"));
}

}  // namespace
}  // namespace tidewell::testing
