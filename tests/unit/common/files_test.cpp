#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace tidewell::os {
namespace {

using tidewell::testing::ScratchDir;

// The permission bits of `path`, or -1 when nothing is there.
int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MakeDirsTest, MakesEveryMissingFolder) {
  ScratchDir dir;
  struct Case {
    std::string in, made;
  };
  const std::vector<Case> cases = {
      {dir / "a/b/c", dir / "a/b/c"},
      {dir / "d//e/./f/", dir / "d/e/f"},
      {dir / "g/../h", dir / "h"},
      {dir.path(), dir.path()},
  };
  for (const auto& c : cases) {
    auto made = MakeDirs(c.in, 0700);
    ASSERT_TRUE(made.has_value()) << c.in << ": " << made.error().message();
    EXPECT_TRUE(IsDir(c.made)) << c.in;
  }
  EXPECT_FALSE(IsDir(dir / "g")) << "cleaned before making";
}

TEST(MakeDirsTest, NewFoldersGetTheModeAndOldOnesKeepTheirs) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "old").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0755), 0);
  ASSERT_TRUE(MakeDirs(dir / "old/new/newer", 0700).has_value());
  EXPECT_EQ(Mode(dir / "old"), 0755);
  EXPECT_EQ(Mode(dir / "old/new"), 0700);
  EXPECT_EQ(Mode(dir / "old/new/newer"), 0700);
}

TEST(MakeDirsTest, SomethingInTheWayIsNamed) {
  ScratchDir dir;
  const std::string file = dir.Write("file", "x");
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {file, "mkdir " + file + ": not a directory"},
      {file + "/below", "mkdir " + file + ": not a directory"},
      {file + "/below/deeper", "mkdir " + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    auto made = MakeDirs(c.in, 0700);
    ASSERT_FALSE(made.has_value()) << c.in;
    EXPECT_EQ(made.error().message(), c.want);
  }
}

TEST(MakeDirsTest, FailedMkdirNamesTheFolder) {
  ScratchDir dir;
  const std::string tooLong = dir / std::string(300, 'n');
  auto made = MakeDirs(tooLong + "/below", 0700);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "mkdir " + tooLong + ": file name too long");
}

TEST(MakeDirsTest, RacingMakersAllSucceed) {
  ScratchDir dir;
  const std::string target = dir / "x/y/z/w";
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (auto& error : errors) {
    threads.emplace_back([&target, &error] {
      if (auto made = MakeDirs(target, 0700); !made) error = made.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  EXPECT_TRUE(IsDir(target));
}

}  // namespace
}  // namespace tidewell::os
