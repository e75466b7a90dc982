#include "ctl/run_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::ctl {
namespace {

models::FinishedRun Finished(const std::string& status, std::optional<int64_t> seconds,
                             std::optional<int64_t> bytes) {
  models::FinishedRun r;
  r.Status = status;
  r.DurationSeconds = seconds;
  r.BytesSent = bytes;
  return r;
}

TEST(SummariseTest, Table) {
  struct Case {
    std::string name;
    std::vector<models::FinishedRun> runs;
    RunStats want;
  };
  const std::vector<Case> cases = {
      {"no runs", {}, {}},
      {"odd count: the middle success",
       {Finished("success", 30, 100), Finished("failed", 2, std::nullopt),
        Finished("success", 10, 50), Finished("success", 90, std::nullopt)},
       {.runs = 4,
        .successes = 3,
        .failures = 1,
        .medianSeconds = 30,
        .longestSeconds = 90,
        .bytesSentTotal = 150,
        .lastBytesSent = std::nullopt}},
      {"even count: the lower middle",
       {Finished("success", 40, 1), Finished("success", 10, 2), Finished("cancelled", 500, 4),
        Finished("success", 20, 8), Finished("success", 30, 16)},
       {.runs = 5,
        .successes = 4,
        .failures = 0,
        .medianSeconds = 20,
        .longestSeconds = 40,
        .bytesSentTotal = 31,
        .lastBytesSent = 16}},
      {"successes without a start",
       {Finished("success", std::nullopt, std::nullopt)},
       {.runs = 1,
        .successes = 1,
        .failures = 0,
        .medianSeconds = std::nullopt,
        .longestSeconds = std::nullopt,
        .bytesSentTotal = std::nullopt,
        .lastBytesSent = std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summarise(c.runs), c.want);
  }
}

TEST(RunStatsFormatTest, DurationsBytesAndLengths) {
  EXPECT_EQ(ShowDuration(0), "0s");
  EXPECT_EQ(ShowDuration(59), "59s");
  EXPECT_EQ(ShowDuration(200), "3m 20s");
  EXPECT_EQ(ShowDuration(7500), "2h 5m");
  EXPECT_EQ(ShowBytes(512), "512 B");
  EXPECT_EQ(ShowBytes(1536), "1.5 KiB");
  EXPECT_EQ(ShowBytes(int64_t{20} << 30), "20.0 GiB");
  EXPECT_EQ(ParseSince("30d"), std::chrono::hours(720));
  EXPECT_EQ(ParseSince("12h"), std::chrono::hours(12));
  EXPECT_EQ(ParseSince("2w"), std::chrono::hours(336));
  for (const char* bad : {"", "d", "0d", "-1d", "3", "3y", "1.5d", "99999999d"}) {
    EXPECT_FALSE(ParseSince(bad)) << bad;
  }
}

}  // namespace
}  // namespace tidewell::ctl
