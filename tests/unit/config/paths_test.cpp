#include "config/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::config {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    std::string in, want;
  };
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

}  // namespace
}  // namespace tidewell::config
