/*
 * Holds tables of inputs and exact results for the path functions, covering CleanPath with and
 * without a forced leading slash, AbsPath against the real working directory, and JoinPath.
 */
#include "common/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tidewell::os {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    std::string in, want;
  };
  // At the root ".." has no effect: /a/../../b climbs to /, stays there and gives /b. A relative
  // path has no such floor, so a/../../b keeps one ".." and gives ../b. A path with nothing left
  // becomes ".".
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../b", "/b"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"../../x/..", "../.."},
      {"x/./y//z/", "x/y/z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << "input \"" << c.in << "\"";
  }
}

// URL paths are cleaned under a root of their own and never leave it.
TEST(CleanPathTest, UnderARootNeverClimbsAboveIt) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "/"},
      {"/", "/"},
      {"..", "/"},
      {"/a/..", "/"},
      {"a/b", "/a/b"},
      {"/a//b/", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"../../x", "/x"},
  };
  for (const auto& c : cases) {
    // The slash is added even to rooted input, as doubled slashes collapse: "/a/.." goes in as
    // "//a/..".
    EXPECT_EQ(CleanPath("/" + c.in), c.want) << "input \"" << c.in << "\"";
  }
}

TEST(AbsPathTest, JoinsRelativePathsToTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct Case {
    std::string in, want;
  };
  // The expected values pass through CleanPath so that they also hold in the root folder, where
  // here + "/data" would be "//data".
  const std::vector<Case> cases = {
      {"/x/../y/", "/y"},
      {"data", CleanPath(here + "/data")},
      {"", CleanPath(here)},
      {"./a/../b", CleanPath(here + "/b")},
  };
  for (const auto& c : cases) {
    auto got = AbsPath(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want) << "input \"" << c.in << "\"";
  }
}

TEST(JoinPathTest, OneSeparatorBetween) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  // An empty folder adds no separator, which would turn the relative name into a rooted one.
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace tidewell::os
