/*
 * Exercises the file helpers on a real file system: making folder chains, reading files whole or
 * in pieces, and replacing a file atomically. Each test works in its own ScratchDir, so the
 * absolute paths in expected error messages are built from that folder at run time. Failures are
 * compared by message text, because the failing step and the path it names are part of what
 * callers see. Mode and IsDir look at the result with stat, independently of the helpers under
 * test.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/system_error.h"
#include "support/scratch_dir.h"

namespace tidewell::os {
namespace {

using tidewell::testing::ScratchDir;

// The permission bits of `path`, or -1 when nothing is there.
int Mode(const std::string& path) {
  // The word struct is needed here, since the function stat hides the type of the same name. 07777
  // below drops the file type bits and keeps the permissions with setuid, setgid and sticky.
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
  // Each pair gives the path asked for and the folder that must exist afterwards. Doubled slashes,
  // "." and a trailing slash vanish, ".." takes back the name before it, and a folder that already
  // exists counts as success.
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
  // mkdir's mode is cut by the process umask; chmod is not, so the old folder has exactly 0755
  // whatever the umask.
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
  // The message names the file that blocks the way, not the deeper path asked for, however many
  // folders were still to be made below it.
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
  // 300 bytes is over the 255 that common Linux file systems allow for one name, so mkdir itself
  // fails, and on this folder rather than on "below".
  const std::string tooLong = dir / std::string(300, 'n');
  auto made = MakeDirs(tooLong + "/below", 0700);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "mkdir " + tooLong + ": file name too long");
}

TEST(MakeDirsTest, RacingMakersAllSucceed) {
  ScratchDir dir;
  const std::string target = dir / "x/y/z/w";
  // One slot per thread, sized before the threads start: the references stay valid, and no two
  // threads write the same string, so no lock is needed. The slots are read only after the joins.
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

TEST(ReadFileTest, GivesTheWholeContent) {
  ScratchDir dir;
  std::string big(10000, '\0');
  // 7 shares no factor with 256, so the bytes run through all 256 values, NUL and newline
  // included, before repeating. Text handling or stopping at a NUL would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::vector<std::string> contents = {"", "one line\n", big};
  for (const auto& content : contents) {
    const std::string path = dir.Write("f", content);
    auto got = ReadFile(path);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, content);
  }
}

TEST(ReadFileTest, Failures) {
  ScratchDir dir;
  const std::string four = dir.Write("four", "1234");
  struct Case {
    std::string name, path;
    size_t maxSize;
    std::string want;
    bool notExist;
  };
  // A folder can be opened for reading but not read, so its error names the read step, while a
  // missing file fails at open. Only the missing file is kNotExist.
  const std::vector<Case> cases = {
      {"missing", dir / "absent", kNoSizeLimit,
       "open " + (dir / "absent") + ": no such file or directory", true},
      {"folder", dir.path(), kNoSizeLimit, "read " + dir.path() + ": is a directory", false},
      {"too large", four, 3, "read " + four + ": file too large", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadFile(c.path, c.maxSize);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().is(kNotExist), c.notExist);
  }
  // The limit is inclusive: four bytes pass with a limit of 4 and fail above with 3.
  auto exact = ReadFile(four, 4);
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(*exact, "1234");
}

TEST(ReadFileToTest, HandsOverThePiecesInOrder) {
  ScratchDir dir;
  const std::string content = std::string(5000, 'a') + std::string(5000, 'b');
  const std::string path = dir.Write("f", content);
  std::vector<std::string> pieces;
  // Each piece is copied into a string, since a string_view doesn't own its bytes and the reader
  // may reuse its buffer.
  auto read = ReadFileTo(path, kNoSizeLimit,
                         [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // More than one piece shows that 10000 bytes don't arrive in a single call; otherwise the order
  // check below would prove nothing.
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, content);
}

TEST(WriteFileAtomicallyTest, ReplacesWithTheModeAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.Write("m.prom", "old\n");
  // The second pass replaces the file the first one left, so both settings are tried on an
  // existing target.
  for (bool durable : {true, false}) {
    SCOPED_TRACE(durable);
    const std::string content = durable ? "durable\n" : "quick\n";
    auto w = WriteFileAtomically(path, content, 0644, durable);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(*ReadFile(path), content);
    EXPECT_EQ(Mode(path), 0644);
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), "m.prom");
  }
  EXPECT_EQ(files, 1u);
}

TEST(WriteFileAtomicallyTest, FailureNamesTheStepAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  // The temporary file is made beside the target, as its path plus ".tmp-" and a suffix, so a
  // missing parent folder already fails at open.
  auto missing = WriteFileAtomically(dir.path() + "/no/such/m.prom", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("open " + dir.path() + "/no/such/m.prom.tmp-"))
      << missing.error().message();
  // A folder in the way of the rename: the temporary file goes again.
  const std::string folder = dir.path() + "/taken";
  // A file can't be renamed over a folder, so this call gets past writing and fails at the last
  // step.
  ASSERT_TRUE(MakeDirs(folder + "/inner", 0755));
  auto blocked = WriteFileAtomically(folder, "x", 0644, false);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("rename ")) << blocked.error().message();
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  // The listing doesn't go into subfolders, so the one entry is "taken" itself.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace tidewell::os
