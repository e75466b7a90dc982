/*
 * Pushes numbered lines from several threads through a LineWriter into a pipe, reads them back
 * round by round, and checks that none is lost, repeated or out of order within its thread.
 */
#include "common/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tidewell {
namespace {

using namespace std::chrono_literals;

TEST(LineWriterTest, EveryLineFromManyThreadsArrivesOnceAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  constexpr int kThreads = 4, kLinesPerRound = 250, kRounds = 5;
  std::string log;
  {
    // Each round fits the budget only if written lines stop counting
    // against it, and is only read in full if no line waits for a wake-up
    // that never comes.
    LineWriter writer(fds[1], 16 * 1024,
                      [](uint64_t n) { return "dropped " + std::to_string(n) + "\n"; });
    size_t expected = 0;
    char buf[65536];
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::thread> producers;
      for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&writer, t, round] {
          for (int i = 0; i < kLinesPerRound; ++i) {
            // A round is 1000 lines of at most 8 bytes, so it fits the 16 KiB budget, but all five
            // rounds together, about 35 KB, do not.
            writer.Push("t" + std::to_string(t) + " " + std::to_string(round * kLinesPerRound + i) +
                        "\n");
          }
        });
      }
      for (auto& p : producers) p.join();
      expected += kThreads * kLinesPerRound;
      // The deadline turns a line that never arrives into a failed assertion instead of a hang;
      // the short poll lets the loop look at the clock again.
      auto until = std::chrono::steady_clock::now() + 10s;
      while (std::count(log.begin(), log.end(), '\n') < static_cast<long>(expected) &&
             std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) log.append(buf, static_cast<size_t>(n));
      }
      ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(expected))
          << "round " << round;
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(log.find("dropped"), std::string::npos);
  std::vector<int> next(kThreads, 0);
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &n), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Threads may mix freely, but each one's numbers must count up by one: a gap, a repeat or a
    // swap breaks the equality. The totals below catch lines missing at the end.
    EXPECT_EQ(n, next[static_cast<size_t>(t)]++) << line;
  }
  for (int n : next) EXPECT_EQ(n, kRounds * kLinesPerRound);
}

}  // namespace
}  // namespace tidewell
