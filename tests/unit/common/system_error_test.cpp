/*
 * Checks errors built from errno values. SystemError is tested for its message and for whether it
 * counts as kNotExist, ErrnoText for the text of known and unknown numbers and for use from
 * several threads at once.
 */
#include "common/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace tidewell::os {
namespace {

TEST(SystemErrorTest, NamesOperationPathAndLowerCasedReason) {
  struct Case {
    std::string op, path;
    int err;
    std::string want;
  };
  // An empty path takes its space with it, giving "getwd: permission denied" with nothing between
  // operation and colon.
  const std::vector<Case> cases = {
      {"open", "/x", ENOENT, "open /x: no such file or directory"},
      {"getwd", "", EACCES, "getwd: permission denied"},
      {"mkdir", "/a b", ENOTDIR, "mkdir /a b: not a directory"},
      {"mkdir", "t", EEXIST, "mkdir t: file exists"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemError(c.op, c.path, c.err).message(), c.want) << c.op << " " << c.path;
  }
}

TEST(SystemErrorTest, OnlyAMissingFileIsNotExist) {
  EXPECT_TRUE(SystemError("open", "/x", ENOENT).is(kNotExist));
  // Wrapping adds context but keeps the kind of the cause, so callers can test for a missing file
  // at any depth.
  EXPECT_TRUE(Error::wrap("reading config", SystemError("open", "/x", ENOENT)).is(kNotExist));
  EXPECT_FALSE(SystemError("open", "/x", EACCES).is(kNotExist));
  EXPECT_FALSE(SystemError("mkdir", "/x", ENOTDIR).is(kNotExist));
  // The fixed text of kNotExist has to agree with what the system says for ENOENT.
  EXPECT_EQ(ErrnoText(ENOENT), kNotExist.text);
}

TEST(ErrnoTextTest, UnknownValueStillGivesText) {
  const std::string text = ErrnoText(99999);
  EXPECT_NE(text.find("99999"), std::string::npos) << text;
  EXPECT_EQ(text.front(), 'u') << text;  // "unknown error 99999"
}

// Unknown values are formatted into a buffer; with strerror that buffer is
// shared by all threads and one thread's number shows up in another's text.
TEST(ErrnoTextTest, ThreadsGetTheirOwnText) {
  // Sized up front and not resized while the threads run; each thread writes its own element, so
  // no lock is needed.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] {
      // The repeats make calls overlap between threads; the text of the last one is kept for the
      // check.
      for (int n = 0; n < 200; ++n) got[i] = ErrnoText(99000 + static_cast<int>(i));
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NE(got[i].find(std::to_string(99000 + i)), std::string::npos) << got[i];
  }
}

}  // namespace
}  // namespace tidewell::os
