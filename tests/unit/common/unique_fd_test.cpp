/*
 * Follows raw descriptor numbers beyond the UniqueFd that held them, to see when destruction, a
 * move, release and Close end them. The system may reuse a closed number at the next open, so each
 * check that a number is closed comes before another descriptor is opened.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace tidewell::os {
namespace {

// F_GETFD changes nothing and fails when the number is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesWhenDestroyed) {
  int raw = -1;
  {
    UniqueFd fd(OpenDevNull());
    raw = fd.get();
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFdTest, MovesTransferOwnership) {
  UniqueFd a(OpenDevNull());
  const int raw = a.get();
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(b.get(), raw);

  UniqueFd c(OpenDevNull());
  const int replaced = c.get();
  // The assignment has to close what c held before, or that descriptor would leak; the one from b
  // keeps its number.
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_FALSE(IsOpen(replaced));
}

// After release the caller owns the descriptor, so the test closes it itself.
TEST(UniqueFdTest, ReleaseKeepsTheDescriptorOpen) {
  UniqueFd fd(OpenDevNull());
  const int raw = fd.release();
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
}

TEST(UniqueFdTest, CloseReportsFailureAndOwnsNothingAfter) {
  // Closing an empty owner counts as success.
  UniqueFd empty;
  EXPECT_TRUE(empty.Close("nothing").has_value());

  UniqueFd open(OpenDevNull());
  const int raw = open.get();
  EXPECT_TRUE(open.Close("/dev/null").has_value());
  EXPECT_FALSE(open.valid());
  EXPECT_FALSE(IsOpen(raw));

  // A descriptor that was never open: close fails with EBADF.
  UniqueFd bogus(1 << 20);
  auto closed = bogus.Close("/x");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "close /x: bad file descriptor");
  // A failed close gives up the number as well, so the destructor does not try it a second time.
  EXPECT_FALSE(bogus.valid());
}

}  // namespace
}  // namespace tidewell::os
