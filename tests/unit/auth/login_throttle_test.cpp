/*
 * Checks the limits on failed sign-ins without waiting, by passing every call the time it should
 * assume. An Attempt is obtained from Begin, asked whether it is refused or delayed, and then
 * ended with Failed or Succeeded, or simply destroyed. Failures count separately for the address,
 * which ends in refusal, and for the user name, which ends in a growing delay. Tests therefore
 * vary one of the two whenever they mean to reach the limit of the other.
 */
#include "auth/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tidewell::auth {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using Attempt = LoginThrottle::Attempt;

// A fixed instant makes every run identical, and 1000 hours keeps it far from the clock's zero
// compared with a window of 15 minutes.
const Clock::time_point kStart = Clock::time_point() + 1000h;

// One attempt that fails; what it engaged.
LoginThrottle::Engaged Fail(LoginThrottle& t, const std::string& address,
                            const std::string& username, Clock::time_point now) {
  // Starts and ends the attempt at the same instant, so none stays in progress. Use it only while
  // the address is below its limits: a refused attempt fails the check here, and its Failed counts
  // nothing.
  Attempt a = t.Begin(address, username, now);
  EXPECT_FALSE(a.refused()) << address << " " << username;
  return a.Failed(now);
}

TEST(LoginThrottle, AnAddressIsRefusedAfterTenFailuresUntilItsWindowPasses) {
  LoginThrottle t;
  for (int i = 1; i <= LoginThrottle::kFreeFailures; ++i) {
    SCOPED_TRACE(i);
    // A new name each time keeps every user name at one failure, so only the address can engage.
    Attempt a = t.Begin("10.0.0.1", "user" + std::to_string(i), kStart);
    EXPECT_FALSE(a.refused());
    EXPECT_EQ(a.delay(), Clock::duration(0));
    auto e = a.Failed(kStart);
    EXPECT_EQ(e.address, i == LoginThrottle::kFreeFailures) << "reported once, when it engages";
    EXPECT_FALSE(e.username);
    if (e.address) {
      EXPECT_EQ(e.addresses, std::vector<std::string>{"10.0.0.1"});
    }
  }
  // The failures were at kStart, so five minutes into a window of 15 leaves ten. At exactly 15
  // minutes the address is admitted again, as the last line of the test shows.
  Attempt refused = t.Begin("10.0.0.1", "admin", kStart + 5min);
  EXPECT_TRUE(refused.refused());
  EXPECT_EQ(refused.retryAfter(), 10min);
  EXPECT_FALSE(refused.Failed(kStart + 5min).any()) << "a refused attempt counts nothing";
  EXPECT_FALSE(t.Begin("10.0.0.2", "admin", kStart + 5min).refused()) << "other addresses go on";
  EXPECT_FALSE(t.Begin("10.0.0.1", "admin", kStart + 15min).refused()) << "the window passed";
}

TEST(LoginThrottle, AttemptsInProgressCountAgainstTheAddressAndAreBounded) {
  struct Case {
    int failures;  // already counted against the address
    int admitted;  // attempts that may then be in progress at once
  };
  // Counted failures and attempts in progress together may not exceed ten, and a separate cap
  // holds even with no failures. With nine counted one more may start, and with ten none.
  const std::vector<Case> cases = {
      {0, LoginThrottle::kMaxPendingPerAddress},
      {LoginThrottle::kFreeFailures - 2, 2},
      {LoginThrottle::kFreeFailures - 1, 1},
      {LoginThrottle::kFreeFailures, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    LoginThrottle t;
    for (int i = 0; i < c.failures; ++i) Fail(t, "10.0.0.1", "u" + std::to_string(i), kStart);
    std::vector<Attempt> inFlight;
    for (int i = 0; i < 5; ++i) {
      Attempt a = t.Begin("10.0.0.1", "v" + std::to_string(i), kStart);
      if (!a.refused()) {
        // Keeping the attempt alive is what holds its place. Were it destroyed at the end of the
        // loop body, the place would be free again and more would be admitted.
        inFlight.push_back(std::move(a));
        continue;
      }
      // Below ten failures the refusal is only for lack of a place and asks for a short wait. At
      // ten the wait is what remains of the window, so it is not compared here.
      if (c.failures < LoginThrottle::kFreeFailures) {
        EXPECT_EQ(a.retryAfter(), LoginThrottle::kBusyRetry);
      }
    }
    EXPECT_EQ(static_cast<int>(inFlight.size()), c.admitted);
  }
}

// Both attempts of a round begin before either fails. Five rounds use up the ten failures, and the
// other 95 rounds are refused twice each, giving 190 of 200.
TEST(LoginThrottle, AParallelFloodFromOneAddressGetsTenComparisons) {
  // Rounds of attempts that all begin before any of them fails, as a flood
  // of parallel requests does.
  LoginThrottle t;
  int compared = 0, refused = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<Attempt> started;
    for (int i = 0; i < 2; ++i) {
      Attempt a = t.Begin("10.0.0.9", "admin", kStart);
      if (a.refused()) {
        ++refused;
      } else {
        started.push_back(std::move(a));
      }
    }
    for (auto& a : started) {
      a.Failed(kStart);
      ++compared;
    }
  }
  EXPECT_EQ(compared, LoginThrottle::kFreeFailures);
  EXPECT_EQ(refused, 200 - LoginThrottle::kFreeFailures);
}

TEST(LoginThrottle, AttemptsInProgressAreBoundedPerUserName) {
  LoginThrottle t;
  std::vector<Attempt> inFlight;
  for (int i = 0; i < LoginThrottle::kMaxPendingPerUsername; ++i) {
    // A different address for each attempt, so that the cap on the user name is reached and not
    // the one on an address.
    inFlight.push_back(t.Begin("10.0.3." + std::to_string(i), "admin", kStart));
    EXPECT_FALSE(inFlight.back().refused());
  }
  Attempt over = t.Begin("10.0.4.1", "admin", kStart);
  EXPECT_TRUE(over.refused());
  EXPECT_EQ(over.retryAfter(), LoginThrottle::kBusyRetry);
  EXPECT_FALSE(t.Begin("10.0.4.1", "other", kStart).refused()) << "other names go on";
  // An attempt that ends without an outcome (a client gone) frees its place.
  inFlight.pop_back();
  EXPECT_FALSE(t.Begin("10.0.4.1", "admin", kStart).refused());
}

TEST(LoginThrottle, AUserNameOnlyWaitsLongerWithEveryFailureUpToTheCap) {
  LoginThrottle t;
  // Failures from ten different addresses, so no address is throttled.
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    auto e = Fail(t, "10.0.1." + std::to_string(i), "admin", kStart);
    EXPECT_EQ(e.username, i == LoginThrottle::kFreeFailures - 1);
  }
  // The delay doubles with each further failure, from 250 ms to 4 s after four doublings, and then
  // stays there.
  const Clock::duration want[] = {250ms, 500ms, 1s, 2s, 4s, 4s, 4s};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    // Fresh addresses again, because a single one would soon be refused and hide the delay.
    Attempt a = t.Begin("10.0.2." + std::to_string(i + 10), "admin", kStart + 1min);
    EXPECT_FALSE(a.refused()) << "a user name is never locked out";
    EXPECT_EQ(a.delay(), want[i]);
    a.Failed(kStart + 1min);
  }
  EXPECT_EQ(t.Begin("10.0.2.1", "other", kStart + 1min).delay(), Clock::duration(0));
  // A success clears the name's failures and with them the delay, unlike those of the address,
  // which stay.
  t.Begin("10.0.2.1", "admin", kStart + 1min).Succeeded();
  EXPECT_EQ(t.Begin("10.0.2.1", "admin", kStart + 1min).delay(), Clock::duration(0));
}

// The first round counts nine. The first attempt of the second round is the tenth, after which
// that round breaks off and the third is refused at once, so exactly ten failures are counted.
TEST(LoginThrottle, ASuccessKeepsTheAddresssFailures) {
  // Rounds of nine wrong passwords, each followed by a right one: the
  // address's failures add up all the same.
  LoginThrottle t;
  int failures = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 9; ++i) {
      Attempt a = t.Begin("10.0.5.1", "admin", kStart);
      if (a.refused()) break;
      a.Failed(kStart);
      ++failures;
    }
    Attempt right = t.Begin("10.0.5.1", "admin", kStart);
    if (!right.refused()) right.Succeeded();
  }
  EXPECT_EQ(failures, LoginThrottle::kFreeFailures);
  EXPECT_TRUE(t.Begin("10.0.5.1", "admin", kStart).refused());
}

// The ten failures are spread four, three, two and one over the four addresses, and none comes
// first in the list in that order, so the expected result can come only from sorting by count. An
// address with a single failure is still named.
TEST(LoginThrottle, TheNameThrottleNamesTheAddressesThatFailedMostFrequentFirst) {
  LoginThrottle t;
  const std::vector<std::string> failures = {"10.0.6.3", "10.0.6.4", "10.0.6.4", "10.0.6.3",
                                             "10.0.6.4", "10.0.6.2", "10.0.6.3", "10.0.6.4",
                                             "10.0.6.2", "10.0.6.1"};  // the last a typo
  LoginThrottle::Engaged last;
  // Only the result of the last call is kept, since the tenth failure is the one that engages the
  // name throttle.
  for (const auto& address : failures) last = Fail(t, address, "admin", kStart);
  EXPECT_TRUE(last.username);
  EXPECT_FALSE(last.address);
  EXPECT_EQ(last.addresses,
            (std::vector<std::string>{"10.0.6.4", "10.0.6.3", "10.0.6.2", "10.0.6.1"}));
}

// Nine failures and a tenth 16 minutes later would engage both throttles if they were added up.
// The late one starts at one instead, so the next attempt is neither refused nor delayed.
TEST(LoginThrottle, AFailureAfterTheWindowStartsANewOne) {
  LoginThrottle t;
  for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i) Fail(t, "a", "u", kStart);
  Fail(t, "a", "u", kStart + 16min);
  EXPECT_FALSE(t.Begin("a", "u", kStart + 16min).refused());
  EXPECT_EQ(t.Begin("a", "u", kStart + 16min).delay(), Clock::duration(0));
}

TEST(LoginThrottle, InventedNamesPushOutTheOldestWindowsInsteadOfGrowingIt) {
  LoginThrottle t;
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    Fail(t, "x" + std::to_string(i), "oldest", kStart);
  }
  // Shows that the name is being delayed at this point; without it, the zero delay at the end
  // could also mean that it never was.
  ASSERT_EQ(t.Begin("y", "oldest", kStart).delay(), 250ms);
  // Twice as many names and addresses as the table holds, only a second later. The old window is
  // far from over, so its loss can come only from being pushed out.
  for (size_t i = 0; i < LoginThrottle::kMaxKeys * 2; ++i) {
    Fail(t, "addr" + std::to_string(i), "name" + std::to_string(i), kStart + 1s);
  }
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    Fail(t, "b" + std::to_string(i), "newest", kStart + 2s);
  }
  EXPECT_EQ(t.Begin("c", "oldest", kStart + 2s).delay(), Clock::duration(0)) << "forgotten";
  // A name that failed after the flood is still tracked, so a full table makes room for new
  // entries and does not turn them away.
  EXPECT_EQ(t.Begin("c", "newest", kStart + 2s).delay(), 250ms);
}

}  // namespace
}  // namespace tidewell::auth
