#include "wol/waiter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "wol/internal/wait_loop.h"

namespace tidewell::wol {
namespace {

using namespace std::chrono_literals;
using internal::Clock;
using os::UniqueFd;
using Ms = std::chrono::milliseconds;

// A clock that jumps to each wake-up time at once and records probe times.
class FakeClock final : public internal::WaitClock {
 public:
  Clock::time_point Now() override { return now_; }
  // Returns false when a stop was requested, true once the time is reached. A time already past
  // leaves the clock alone, as happens after a slow probe, so time never runs backwards.
  bool SleepUntil(const std::stop_token& stop, Clock::time_point until) override {
    if (stop.stop_requested()) return false;
    if (until > now_) now_ = until;
    return true;
  }
  // Lets a probe use up time without sleeping.
  void Advance(Clock::duration d) { now_ += d; }
  // The clock starts at the epoch of Clock, so the distance from there is the time since the start
  // of the test.
  Ms Elapsed() const { return std::chrono::duration_cast<Ms>(now_ - Clock::time_point{}); }

 private:
  Clock::time_point now_{};
};

std::vector<Ms> Seconds(std::initializer_list<double> values) {
  std::vector<Ms> out;
  // The cast drops fractions of a millisecond; values such as 72.5 become exactly 72500.
  for (double v : values) out.push_back(Ms(static_cast<int64_t>(v * 1000)));
  return out;
}

TEST(WaitSchedule, ProbeTimesAndOutcome) {
  struct Case {
    const char* name;
    Clock::duration timeout, interval;
    Clock::duration probeTakes;  // time each probe spends
    int succeedOnProbe;          // 0: never
    std::vector<Ms> probes;
    bool timesOut;
  };
  // In the first case the gap stays 5 s until a probe fails after more than half of 120 s. That is
  // the one at 65, so the next gaps are 7.5 s and then 10 s, the cap for 11.25. The time-out is
  // judged after a failed probe, which is why the last one at 122.5 lies beyond it. In the slow
  // case the first probe runs from 1 to 3.5 s, past its next tick, so the second starts at once.
  const std::vector<Case> cases = {
      {"stays for half the time-out, then grows to the cap", 120s, 5s, 0s, 0,
       Seconds({5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 72.5, 82.5, 92.5, 102.5, 112.5,
                122.5}),
       true},
      {"grows by half each failed probe", 20s, 4s, 0s, 0, Seconds({4, 8, 12, 18, 27}), true},
      {"growth stops at ten seconds", 40s, 8s, 0s, 0, Seconds({8, 16, 24, 34, 44}), true},
      {"first success ends the wait", 120s, 5s, 0s, 3, Seconds({5, 10, 15}), false},
      {"slow probes are followed by one pending tick", 100s, 1s, 2500ms, 3, Seconds({1, 3.5, 6}),
       false},
      {"a time-out shorter than the interval still probes once", 1s, 5s, 0s, 0, Seconds({5}), true},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    std::vector<Ms> probes;
    const internal::Probe probe = [&](const std::stop_token&) {
      // Records the start of the probe, before its duration is added.
      probes.push_back(clock.Elapsed());
      clock.Advance(c.probeTakes);
      // The count is at least 1 here, so a succeedOnProbe of 0 never matches.
      return c.succeedOnProbe == static_cast<int>(probes.size());
    };
    const std::stop_source never;
    auto result = internal::RunWait(never.get_token(), clock, probe,
                                    {.timeout = c.timeout, .interval = c.interval});
    EXPECT_EQ(probes, c.probes) << c.name;
    if (c.timesOut) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_TRUE(result.error().is(kWakeTimeout)) << c.name;
      EXPECT_EQ(result.error().message(), "timeout waiting for machine to respond");
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
}

TEST(WaitSchedule, StopDuringProbeEndsTheWait) {
  FakeClock clock;
  std::stop_source stop;
  int probes = 0;
  const internal::Probe probe = [&](const std::stop_token&) {
    // The stop comes from inside the second probe, which then fails. The wait must report
    // cancellation, not a time-out, and must not probe a third time.
    if (++probes == 2) stop.request_stop();
    return false;
  };
  auto result = internal::RunWait(stop.get_token(), clock, probe, {.timeout = 60s, .interval = 1s});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(kWaitCancelled));
  EXPECT_EQ(probes, 2);
}

TEST(WaitSchedule, RefusesNonPositiveInterval) {
  FakeClock clock;
  int probes = 0;
  // This probe succeeds whenever it is called, so an accepted interval would end in success. The
  // error and the zero count together show that the refusal comes before the first probe.
  const internal::Probe probe = [&](const std::stop_token&) { return ++probes > 0; };
  for (auto interval : {Clock::duration(0s), Clock::duration(-1s)}) {
    auto result =
        internal::RunWait(std::stop_token{}, clock, probe, {.timeout = 10s, .interval = interval});
    EXPECT_FALSE(result.has_value());
  }
  EXPECT_EQ(probes, 0);
}

// A TCP listener on an ephemeral port of 127.0.0.1.
struct Listener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;

  // The port is left at 0 in the address, so the kernel picks a free one, and getsockname then
  // tells which.
  explicit Listener(int backlog = 16) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
  }
};

// A loopback port with nothing listening on it.
int ClosedPort() {
  // The port was free a moment ago and is released on return, so a connect is refused at once
  // instead of hanging.
  Listener listener;
  return listener.port;  // closed when the listener goes away
}

TEST(ProbeTCP, ListeningAndClosedPorts) {
  Listener listener;
  const std::stop_source never;
  EXPECT_TRUE(internal::ProbeTCP(never.get_token(), "127.0.0.1", listener.port, 3s));
  const int closed = ClosedPort();
  EXPECT_FALSE(internal::ProbeTCP(never.get_token(), "127.0.0.1", closed, 3s));
  EXPECT_FALSE(internal::ProbeTCP(never.get_token(), "127.0.0.1", 0, 3s));
  // Ports end at 65535. Cut to 16 bits, 70000 would become 4464, so the range must be checked
  // before any such conversion.
  EXPECT_FALSE(internal::ProbeTCP(never.get_token(), "127.0.0.1", 70000, 3s));
  EXPECT_FALSE(
      internal::ProbeTCP(never.get_token(), std::string("127.0.0.1\0", 10), listener.port, 3s));
}

TEST(WaitUntilReady, ListeningPortAnswersAfterOneInterval) {
  Listener listener;
  const auto start = Clock::now();
  auto result = WaitUntilReady(std::stop_token{}, "127.0.0.1", listener.port, 10s, 1s);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  EXPECT_GE(Clock::now() - start, 1s);  // the first probe waits one interval
}

TEST(WaitUntilReady, ClosedPortTimesOut) {
  internal::SteadyWaitClock clock;
  const int port = ClosedPort();
  // A closed port refuses at once, so the 3 s limit plays no part. With 60 ms and 20 ms the probes
  // fall at about 20, 40 and 70 ms, and the last one ends the wait.
  const internal::Probe probe = [&](const std::stop_token& stop) {
    return internal::ProbeTCP(stop, "127.0.0.1", port, 3s);
  };
  auto result =
      internal::RunWait(std::stop_token{}, clock, probe, {.timeout = 60ms, .interval = 20ms});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(kWakeTimeout));
}

// Steady time, announcing when the wait starts sleeping.
class AnnouncingClock final : public internal::WaitClock {
 public:
  explicit AnnouncingClock(std::latch& sleeping) : sleeping_(sleeping) {}
  Clock::time_point Now() override { return Clock::now(); }
  bool SleepUntil(const std::stop_token& stop, Clock::time_point until) override {
    // Counts down before sleeping, so the waiting test can go on while this thread sleeps. The
    // latch starts at 1 and must not drop below zero, so this clock suits waits that sleep once.
    sleeping_.count_down();
    return steady_.SleepUntil(stop, until);
  }

 private:
  std::latch& sleeping_;
  internal::SteadyWaitClock steady_;
};

TEST(WaitUntilReady, StopDuringTheWaitReturnsAtOnce) {
  std::latch sleeping(1);
  AnnouncingClock clock(sleeping);
  const int port = ClosedPort();
  const internal::Probe probe = [&](const std::stop_token& stop) {
    return internal::ProbeTCP(stop, "127.0.0.1", port, 3s);
  };
  // Written by the waiter thread and read after the join, so it needs no lock.
  Result<void> result;
  std::stop_source stop;
  std::thread waiter([&] {
    result = internal::RunWait(stop.get_token(), clock, probe, {.timeout = 1h, .interval = 1h});
  });
  // Makes sure the loop has reached its sleep. The stop may still land just before the sleep
  // begins, and that must end the wait too.
  sleeping.wait();
  stop.request_stop();
  waiter.join();  // would block for an hour if the sleep ignored the stop
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(kWaitCancelled));
  EXPECT_EQ(result.error().message(), "context canceled");
}

TEST(WaitUntilReady, StopEndsAConnectInProgress) {
  // A listener whose accept queue is full drops further SYNs, so the next
  // connect hangs until its time-out.
  Listener listener(0);
  // Keeps the client sockets open so that their connections go on filling the accept queue.
  std::vector<UniqueFd> queued;
  // Linux lets a backlog of 0 hold one connection, so four attempts are enough to fill it.
  for (int i = 0; i < 4; ++i) {
    UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.port));
    // Non-blocking: EINPROGRESS is expected; the handshake completes or stalls.
    (void)::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(std::move(c));
  }
  const std::stop_source never;
  const auto start = Clock::now();
  EXPECT_FALSE(internal::ProbeTCP(never.get_token(), "127.0.0.1", listener.port, 200ms));
  EXPECT_GE(Clock::now() - start, 200ms);  // it really hung until the time-out

  std::stop_source stop;
  // Starts as true so that the final check proves the probe returned false.
  bool answered = true;
  std::thread prober(
      [&] { answered = internal::ProbeTCP(stop.get_token(), "127.0.0.1", listener.port, 1h); });
  // The stop may come before the connect starts or while it hangs; the probe must return in both
  // cases.
  stop.request_stop();
  prober.join();  // would block for an hour if the stop did not end the connect
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tidewell::wol
