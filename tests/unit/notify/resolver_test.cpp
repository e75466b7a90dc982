/*
 * Checks that a host name look-up gives back its answer or its error, and that one which hangs is
 * abandoned at the deadline or on a stop request. ResolveWithin runs the resolver on a thread of
 * its own, which can outlive the call. The hanging resolver therefore keeps its state in a shared
 * block that such a thread holds on to.
 */
#include "notify/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/eventually.h"

namespace tidewell::notify {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A resolver that hangs until released, as getaddrinfo does when the name
// server never answers. Everything it touches is shared with its thread.
class HangingResolver {
 public:
  // Captures the shared pointer by value and not this object, so a look-up still hanging after the
  // test has ended touches valid memory.
  Resolver resolver() const {
    return [gate = gate_](const std::string&, int) -> Result<std::vector<std::string>> {
      std::unique_lock lock(gate->mu);
      // Counted before the wait, so calls() reports a look-up that is already hanging. The wait
      // gives up the mutex, which lets calls() and Release() in.
      ++gate->calls;
      gate->cv.wait(lock, [&] { return gate->open; });
      return std::vector<std::string>{"127.0.0.1"};
    };
  }
  void Release() const {
    std::lock_guard lock(gate_->mu);
    gate_->open = true;
    gate_->cv.notify_all();
  }
  int calls() const {
    std::lock_guard lock(gate_->mu);
    return gate_->calls;
  }
  // Also lets the threads end when a failed ASSERT leaves the test early.
  ~HangingResolver() { Release(); }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int calls = 0;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST(ResolveWithinTest, GivesTheAnswer) {
  auto found =
      ResolveWithin(SystemResolver(), "127.0.0.1", 80, std::chrono::steady_clock::now() + 10s, {});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_THAT(*found, ElementsAre("127.0.0.1"));
  auto six = ResolveWithin(SystemResolver(), "::1", 80, std::chrono::steady_clock::now() + 10s, {});
  ASSERT_TRUE(six) << six.error().message();
  EXPECT_THAT(*six, ElementsAre("::1"));

  // The resolver's own error must come through unchanged.
  auto refused = ResolveWithin(
      [](const std::string& host, int) -> Result<std::vector<std::string>> {
        return Fail("no address for " + host);
      },
      "nowhere.invalid", 80, std::chrono::steady_clock::now() + 10s, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no address for nowhere.invalid");
}

TEST(ResolveWithinTest, AHungLookUpEndsAtTheDeadlineOrTheStop) {
  HangingResolver hanging;
  auto timedOut = ResolveWithin(hanging.resolver(), "hangs.example", 80,
                                std::chrono::steady_clock::now() + 50ms, {});
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().is(kResolveTimedOut));

  std::stop_source stop;
  std::jthread stopper([&] {
    // The timed-out look-up above was call 1, so a count of 2 means the second one is hanging when
    // the stop is requested.
    tidewell::testing::Eventually([&] { return hanging.calls() == 2; });
    stop.request_stop();
  });
  // With an hour to go, nothing but the stop can end this call in time.
  auto stopped = ResolveWithin(hanging.resolver(), "hangs.example", 80,
                               std::chrono::steady_clock::now() + 1h, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(kResolveStopped));
  // The two look-ups still hang on their own threads; releasing them lets
  // them end without anyone waiting for them.
  hanging.Release();
}

}  // namespace
}  // namespace tidewell::notify
