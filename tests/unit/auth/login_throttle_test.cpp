/*
 * Exercises the two separate counts that LoginThrottle keeps, one by address and one by user name.
 * Too many failures from an address get it refused until its window ends, while failures against a
 * name only delay further attempts. Callers ask Check before an attempt and report the outcome
 * with Failed or Succeeded. Tests vary one key while holding the other still, so that only one
 * count can reach its limit.
 */
#include "auth/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tidewell::auth {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// Check and Failed take the time as an argument, so tests step through windows by adding to this
// instant instead of sleeping.
const Clock::time_point kStart = Clock::time_point() + 1000h;

TEST(LoginThrottle, AnAddressIsRefusedAfterTenFailuresUntilItsWindowPasses) {
  LoginThrottle t;
  for (int i = 1; i <= LoginThrottle::kFreeFailures; ++i) {
    SCOPED_TRACE(i);
    // A new name each round keeps the name counts at one, so only the address count grows. Check
    // comes before Failed, so the attempt that becomes the last free failure is itself still let
    // through.
    auto v = t.Check("10.0.0.1", "user" + std::to_string(i), kStart);
    EXPECT_FALSE(v.refused);
    EXPECT_EQ(v.delay, Clock::duration(0));
    auto e = t.Failed("10.0.0.1", "user" + std::to_string(i), kStart);
    EXPECT_EQ(e.address, i == LoginThrottle::kFreeFailures) << "reported once, when it engages";
    EXPECT_FALSE(e.username);
  }
  auto v = t.Check("10.0.0.1", "admin", kStart + 5min);
  EXPECT_TRUE(v.refused);
  // The window runs 15 minutes from the first failure, so 5 minutes in, 10 are left.
  EXPECT_EQ(v.retryAfter, 10min);
  EXPECT_FALSE(t.Failed("10.0.0.1", "admin", kStart + 5min).address) << "not reported again";
  EXPECT_FALSE(t.Check("10.0.0.2", "admin", kStart + 5min).refused) << "other addresses go on";
  // The failure reported at 5 minutes did not extend the window; otherwise the address would still
  // be refused here.
  EXPECT_FALSE(t.Check("10.0.0.1", "admin", kStart + 15min).refused) << "the window passed";
}

TEST(LoginThrottle, AUserNameOnlyWaitsLongerWithEveryFailureUpToTheCap) {
  LoginThrottle t;
  // Failures from ten different addresses, so no address is throttled.
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    auto e = t.Failed("10.0.1." + std::to_string(i), "admin", kStart);
    EXPECT_EQ(e.username, i == LoginThrottle::kFreeFailures - 1);
  }
  // The delay starts at 250 ms once the free failures are used up and doubles with each further
  // one until it stays at 4 s.
  const Clock::duration want[] = {250ms, 500ms, 1s, 2s, 4s, 4s, 4s};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    auto v = t.Check("10.0.2.1", "admin", kStart + 1min);
    EXPECT_FALSE(v.refused) << "a user name is never locked out";
    EXPECT_EQ(v.delay, want[i]);
    t.Failed("10.0.2." + std::to_string(i + 10), "admin", kStart + 1min);
  }
  EXPECT_EQ(t.Check("10.0.2.1", "other", kStart + 1min).delay, Clock::duration(0));
  t.Succeeded("10.0.2.1", "admin");
  EXPECT_EQ(t.Check("10.0.2.1", "admin", kStart + 1min).delay, Clock::duration(0));
}

TEST(LoginThrottle, AFailureAfterTheWindowStartsANewOne) {
  LoginThrottle t;
  for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i) t.Failed("a", "u", kStart);
  // Added to the earlier failures, this one would reach kFreeFailures and bring both a refusal and
  // a delay. In a new window it counts as the first.
  t.Failed("a", "u", kStart + 16min);
  EXPECT_FALSE(t.Check("a", "u", kStart + 16min).refused);
  EXPECT_EQ(t.Check("a", "u", kStart + 16min).delay, Clock::duration(0));
}

TEST(LoginThrottle, InventedNamesPushOutTheOldestWindowsInsteadOfGrowingIt) {
  LoginThrottle t;
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) t.Failed("x", "oldest", kStart);
  ASSERT_EQ(t.Check("y", "oldest", kStart).delay, 250ms);
  // Twice kMaxKeys new addresses and names, all a second younger than "oldest", so its entry is
  // the first to go when room is needed.
  for (size_t i = 0; i < LoginThrottle::kMaxKeys * 2; ++i) {
    t.Failed("addr" + std::to_string(i), "name" + std::to_string(i), kStart + 1s);
  }
  // Recorded after the flood: a full table must still take in new names and count their failures.
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) t.Failed("b", "newest", kStart + 2s);
  EXPECT_EQ(t.Check("c", "oldest", kStart + 2s).delay, Clock::duration(0)) << "forgotten";
  EXPECT_EQ(t.Check("c", "newest", kStart + 2s).delay, 250ms);
}

}  // namespace
}  // namespace tidewell::auth
