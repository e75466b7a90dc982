/*
 * Checks the logger's JSON records from two sides: the content and order of their members, and
 * their delivery when many threads log or the sink is slow. Content tests read records back
 * through CapturedLog or call FormatRecord directly, which needs no sink. Delivery tests point the
 * logger at a pipe and drain it from another thread. They switch the logger back to standard error
 * before closing the write end, and that close is what ends the reader.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/env.h"

namespace tidewell::log {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Lists the member names in the order the parsed record holds them, so that a test can check order
// as well as presence.
std::vector<std::string> Keys(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

// Points the logger at a scratch file for one test.
class CapturedLog {
 public:
  CapturedLog() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-log-XXXXXX").string();
    // mkstemp fills in the X's in place, so the path is taken from tmpl only after the call.
    fd_ = ::mkstemp(tmpl.data());
    path_ = tmpl;
    SetOutputFd(fd_);
  }
  ~CapturedLog() {
    // The logger must leave this descriptor before it is closed; its number could otherwise be
    // reused for another file while records still go to it.
    SetOutputFd(STDERR_FILENO);
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  // A copy would close the same descriptor and remove the same file a second time.
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> Lines() const {
    // Without the flush, records still queued would be missing from the file.
    Flush();
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST(LogTest, RecordMembersInOrderWithTypedAttributes) {
  // The time carries the local offset, so the zone is pinned to UTC to make it end in "Z" on any
  // machine.
  testing::ScopedTimeZone tz("UTC0");
  CapturedLog captured;
  // One attribute for each kind of value. Error is written with its full namespace because the
  // plain name means the logging function here.
  Info("job started",
       {{"job_id", int64_t{7}},
        {"pair", "docs"},
        {"dry_run", false},
        {"ratio", 0.5},
        {"count", 3u},
        {"error", ::tidewell::Error::wrap("starting rsync", ::tidewell::Error("no such file"))}});
  auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 1u);
  Json record = Json::parse(lines[0]);
  EXPECT_THAT(Keys(record), ElementsAre("time", "level", "msg", "job_id", "pair", "dry_run",
                                        "ratio", "count", "error"));
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["msg"], "job started");
  EXPECT_EQ(record["job_id"], 7);
  EXPECT_EQ(record["pair"], "docs");
  EXPECT_EQ(record["dry_run"], false);
  EXPECT_EQ(record["ratio"], 0.5);
  EXPECT_EQ(record["count"], 3);
  EXPECT_EQ(record["error"], "starting rsync: no such file");
  std::string time = record["time"];
  // Local RFC 3339 with up to nine fraction digits, never a trailing zero.
  EXPECT_THAT(time,
              MatchesRegex(
                  R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{0,8}[1-9])?Z)"));
}

TEST(LogTest, LevelsAndNoAttributes) {
  CapturedLog captured;
  Info("a");
  Warn("b");
  Error("c", {});
  auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* want[][2] = {{"INFO", "a"}, {"WARN", "b"}, {"ERROR", "c"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    Json record = Json::parse(lines[i]);
    EXPECT_THAT(Keys(record), ElementsAre("time", "level", "msg"));
    EXPECT_EQ(record["level"], want[i][0]);
    EXPECT_EQ(record["msg"], want[i][1]);
  }
}

TEST(LogTest, TimeCarriesLocalOffset) {
  // POSIX zone strings count westward, so "-02:30" means two and a half hours east of UTC, which
  // the record writes as "+02:30".
  testing::ScopedTimeZone tz("XST-02:30");
  std::string line = FormatRecord(Level::kInfo, "x", {});
  EXPECT_THAT(
      std::string(Json::parse(line)["time"]),
      MatchesRegex(
          R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{0,8}[1-9])?\+02:30)"));
}

TEST(LogTest, TextIsEscapedAndStaysOnOneLine) {
  // 0xff can't occur in UTF-8, so it comes back as U+FFFD, whose bytes are EF BF BD. The raw line
  // holds no newline at all: FormatRecord doesn't add the line end itself.
  std::string line = FormatRecord(Level::kWarn, "bad \"input\"\n", {{"line", "a\nb\tc\xff"}});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  Json record = Json::parse(line);
  EXPECT_EQ(record["msg"], "bad \"input\"\n");
  EXPECT_EQ(record["line"], "a\nb\tc\xEF\xBF\xBD");
}

// Records longer than a pipe's atomic size, from many threads at once, must
// each arrive whole on their own line.
TEST(LogTest, ConcurrentRecordsNeverInterleave) {
  CapturedLog captured;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  const std::string payload(6000, 'p');
  {
    // Leaving the block joins the jthreads, so every record has been logged before the lines are
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          Info("tick", {{"thread", t}, {"i", i}, {"payload", payload}});
        }
      });
    }
  }
  auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), size_t{kThreads * kPerThread});
  // 800 lines with 800 different thread and index pairs mean that none is missing and none came
  // twice.
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    Json record = Json::parse(line);
    ASSERT_EQ(record["payload"], payload);
    seen.insert({record["thread"].get<int>(), record["i"].get<int>()});
  }
  EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
}

// A sink that takes only part of a record at a time: a small non-blocking
// pipe, drained in small reads. Every record must still arrive whole, none
// cut short and none broken into by another.
TEST(LogTest, ShortWritesFinishTheRecordBeforeTheNextBegins) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // On success the call returns the capacity actually set, which may be more than asked for, so
  // the check is for at least 0.
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string received;
  std::jthread reader([&] {
    char buf[512];
    // read gives 0 once the write end is closed and the pipe is empty, which ends the loop. The
    // small buffer and the pause keep the pipe full, so the writer keeps meeting short or refused
    // writes.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  SetOutputFd(fds[1]);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  // About five times the pipe's requested size, so no record fits in one write.
  const std::string payload(20000, 'p');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          Info("tick", {{"thread", t}, {"i", i}, {"payload", payload}});
        }
      });
    }
  }
  // Done while the reader still drains the pipe, so that records not yet written can go out before
  // the write end closes.
  SetOutputFd(STDERR_FILENO);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::set<std::pair<int, int>> seen;
  size_t start = 0;
  for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    // Parsing without exceptions marks a broken record as discarded, so the test can report the
    // byte where it starts.
    Json record = Json::parse(received.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << "a record was broken at byte " << start;
    ASSERT_EQ(record["payload"], payload);
    seen.insert({record["thread"].get<int>(), record["i"].get<int>()});
  }
  // start is one past the last newline, so any bytes after it belong to a record without its end.
  EXPECT_EQ(start, received.size()) << "a record was cut short";
  EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
}

// A sink nobody reads: logging goes on without waiting for it, and once it
// is read again every record logged is there, in order, or counted in a
// "log records dropped" record.
TEST(LogTest, AStalledSinkNeverHoldsUpLoggingAndDropsAreCounted) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  SetOutputFd(fds[1]);
  constexpr int kRecords = 1000;  // about 10 MB, well beyond the buffer
  const std::string payload(10000, 'p');
  // Logging runs on its own thread so that the test can put a time limit on it.
  auto logging = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRecords; ++i) Info("tick", {{"i", i}, {"payload", payload}});
  });
  // Nothing reads the pipe until this wait is over, so "ready" means that logging got through on
  // its own. The reader is started in either case: a logger stuck on the full pipe is freed by it,
  // and the wait below can return.
  const bool finished = logging.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  std::string received;
  std::jthread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<size_t>(n));
    }
  });
  logging.wait();
  SetOutputFd(STDERR_FILENO);  // what is queued goes to the pipe first
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(finished) << "logging waited for a sink nobody read";

  int last = -1;
  int64_t ticks = 0, dropped = 0;
  size_t start = 0;
  for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    Json record = Json::parse(received.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << "a record was broken at byte " << start;
    // A drop record stands for count lost ones and has no "i" or payload, so it is added up and
    // skips the checks below.
    if (record["msg"] == "log records dropped") {
      EXPECT_EQ(record["level"], "WARN");
      dropped += record["count"].get<int64_t>();
      continue;
    }
    ASSERT_EQ(record["payload"], payload);
    // Greater rather than one more, because dropped records leave gaps in the numbers.
    EXPECT_GT(record["i"].get<int>(), last) << "records out of order";
    last = record["i"].get<int>();
    ++ticks;
  }
  EXPECT_EQ(start, received.size()) << "a record was cut short";
  EXPECT_GT(dropped, 0);
  // Each record is either delivered or counted: 300 delivered, for example, must come with 700
  // counted as dropped.
  EXPECT_EQ(ticks + dropped, kRecords);
}

}  // namespace
}  // namespace tidewell::log
