/*
 * Checks the text of request log lines, first by calling the formatting functions directly, then
 * by sending requests to a running server and reading what its logger wrote. The fixture holds one
 * pipe per test: the logger gets the write end, and Send makes a request and then takes one line
 * from the read end, so requests and lines stay paired. Two tests use another sink, one a pipe
 * left unread for a while, the other a pseudo-terminal. In each arrangement the server must be
 * destroyed before the descriptor it logs to is closed.
 */
#include "http/middleware.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::http {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;

TEST(FormatDurationTest, GoNotation) {
  // Below one second the unit is the largest one that leaves a whole part of at least 1, and
  // trailing zeros are dropped: 1500ns gives 1.5µs. From a minute up the parts are split:
  // 3723500ms is 3600 s + 120 s + 3.5 s, hence 1h2m3.5s.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0s"},         {1ns, "1ns"},
      {999ns, "999ns"},    {1500ns, "1.5µs"},
      {41200ns, "41.2µs"}, {1234567ns, "1.234567ms"},
      {2ms, "2ms"},        {1500ms, "1.5s"},
      {61s, "1m1s"},       {3723500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want) << d.count();
}

TEST(FormatLogLineTest, PlainAndColoured) {
  LogLineFields f{"host/abc-000001",
                  "GET",
                  "http",
                  "localhost:8080",
                  "/health?x=1",
                  "HTTP/1.1",
                  "127.0.0.1:5555",
                  200,
                  2,
                  1234us};
  EXPECT_EQ(FormatLogLine(f, false),
            "[host/abc-000001] \"GET http://localhost:8080/health?x=1 HTTP/1.1\" from "
            "127.0.0.1:5555 - 200 2B in 1.234ms");
  EXPECT_EQ(FormatLogLine(f, true),
            "\033[33m[host/abc-000001] \033[0m\033[36m\"\033[0m\033[35;1mGET \033[0m"
            "\033[36mhttp://localhost:8080/health?x=1 HTTP/1.1\" \033[0mfrom 127.0.0.1:5555 - "
            "\033[32;1m200\033[0m\033[34;1m 2B\033[0m in \033[32m1.234ms\033[0m");

  struct Case {
    int status;
    std::chrono::nanoseconds elapsed;
    std::string statusColour, timeColour;
  };
  // The times sit on both sides of each threshold: 499ms is still green, 500ms and 4999ms are
  // yellow, and 5s is already red. The status colour depends on the hundreds digit, so 500 and 503
  // share one.
  const std::vector<Case> cases = {
      {101, 1ms, "\033[34;1m", "\033[32m"},   {204, 499ms, "\033[32;1m", "\033[32m"},
      {304, 500ms, "\033[36;1m", "\033[33m"}, {404, 4999ms, "\033[33;1m", "\033[33m"},
      {500, 5s, "\033[31;1m", "\033[31m"},    {503, 70s, "\033[31;1m", "\033[31m"},
  };
  for (const auto& c : cases) {
    f.status = c.status;
    f.elapsed = c.elapsed;
    std::string line = FormatLogLine(f, true);
    char status[8];
    std::snprintf(status, sizeof status, "%03d", c.status);
    // Searching for colour, text and reset as one string ties the colour to this field; the same
    // escape code elsewhere in the line cannot satisfy it.
    EXPECT_NE(line.find(c.statusColour + status + "\033[0m"), std::string::npos) << line;
    EXPECT_NE(line.find(" in " + c.timeColour + FormatDuration(c.elapsed) + "\033[0m"),
              std::string::npos)
        << line;
  }
  // A status below 100 is padded with zeros to three digits.
  f.status = 7;
  EXPECT_NE(FormatLogLine(f, false).find(" - 007 "), std::string::npos);
}

// A router with the request-id, real-address and request-log middleware,
// logging to a pipe the test reads.
class RequestLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    Start(pipe_[1]);
  }
  void TearDown() override {
    // The server goes first because its logger writes to pipe_[1]; once closed, that descriptor
    // number could be reused for something else.
    srv_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  void Start(int fd) {
    Router r;
    r.Use(RequestID());
    r.Use(RealIP());
    r.Use(RequestLogger(fd));
    r.Get("/health", [](Request&, Response& res) { res.Write("ok"); });
    // Sets two statuses to show which one reaches the log; the body is 4 bytes.
    r.Get("/twice", [](Request&, Response& res) {
      res.WriteHeader(404);
      res.WriteHeader(200);
      res.Write("nope");
    });
    // The assignment builds the new server before it destroys a previous one, so a test that calls
    // Start again resets srv_ beforehand.
    srv_ = std::make_unique<testing::TestServer>(std::move(r));
  }
  // The next line of the log, waiting for the logger to write it.
  std::string NextLine(int fd) {
    // Reading one byte at a time leaves everything after the newline in the pipe for the next
    // call. The newline itself is not returned.
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  std::string Send(std::string_view target,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto r = Fetch(srv_->port(), "GET", target, std::move(headers));
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
    EXPECT_TRUE(r);
    return NextLine(pipe_[0]);
  }
  // Stays -1 if pipe2 fails; closing -1 in TearDown then merely returns an error.
  int pipe_[2] = {-1, -1};
  std::unique_ptr<testing::TestServer> srv_;
};

TEST_F(RequestLogTest, LineFormat) {
  std::string line = Send("/health?x=1", {{"X-Request-Id", "abc"}});
  // The host "test" is the Host header that Fetch sends, and 2B is the body "ok". The client port
  // differs from run to run, so only digits are required.
  std::regex want(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[abc\] "GET http://test/health\?x=1 HTTP/1\.1" )"
      R"(from 127\.0\.0\.1:\d+ - 200 2B in [0-9.]+(ns|µs|ms|s)$)");
  EXPECT_TRUE(std::regex_match(line, want)) << line;
  EXPECT_EQ(line.find('\033'), std::string::npos) << "no colours on a pipe";
}

TEST_F(RequestLogTest, ClientChosenFieldsAreCutShort) {
  // The request line is 4 + 8008 + 9 = 8021 bytes, which stays below the 8192 that the server
  // accepts, so the request reaches the logger.
  const std::string target = "/health?" + std::string(8000, 'q');
  std::string line = Send(target, {{"X-Request-Id", std::string(5000, 'i')}});
  EXPECT_LT(line.size(), 1600u) << "a request of 13 KB wrote a log line of " << line.size();
  EXPECT_NE(line.find("[" + std::string(128, 'i') + "...] "), std::string::npos);
  // The target keeps 1024 bytes, 8 for "/health?" and 1016 of the q's, before the dots.
  EXPECT_NE(line.find("/health?" + std::string(1016, 'q') + "... HTTP/1.1\" "), std::string::npos);
  EXPECT_NE(line.find(" - 200 2B in "), std::string::npos);
}

TEST(RequestLogWriterTest, AStalledReaderNeverHoldsUpRequestsAndDropsAreCounted) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  {
    Router r;
    r.Use(RequestLogger(fds[1], 4096));
    r.Get(
        "/health", [](Request&, Response& res) { res.Write("ok"); }, Runs::kInline);
    testing::TestServer srv(std::move(r));
    // Nobody reads the pipe: past its 64 KiB the log cannot take another
    // byte, yet every request is answered.
    testing::RawClient c(srv.port());
    // The quoted request part of a line is already 33 bytes, and 2000 times 33 is 66000, more than
    // the 65536 the pipe holds.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: test\r\n\r\n"));
      auto answer = c.Read(false, std::chrono::seconds(5));
      ASSERT_TRUE(answer) << "request " << i << " was held up by the log";
      ASSERT_EQ(answer->status, 200);
    }
    // Once the reader catches up, the count of dropped lines is reported.
    std::string log;
    char buf[65536];
    bool reported = false;
    // Each round drains the pipe until it has been quiet for 50 ms, then sends another request to
    // give the logger a new occasion to write. What that request causes is read in the next round.
    for (int i = 0; i < 100 && !reported; ++i) {
      pollfd p{fds[0], POLLIN, 0};
      while (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        log.append(buf, static_cast<size_t>(n));
      }
      ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: test\r\n\r\n"));
      ASSERT_TRUE(c.Read());
      // Searches everything gathered so far, because a report can be split across two reads.
      reported = std::regex_search(log, std::regex("request log: [0-9]+ lines dropped\n"));
    }
    EXPECT_TRUE(reported) << log.substr(0, 300);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(RequestLogTest, TheFirstStatusIsLoggedWithTheBytesWritten) {
  std::string line = Send("/twice");
  EXPECT_NE(line.find(" - 404 4B in "), std::string::npos) << line;
  // A path without a route passes through the logger too, and its body is counted.
  std::string missing = Send("/nothing-here");
  EXPECT_NE(missing.find(" - 404 19B in "), std::string::npos) << missing;
}

TEST_F(RequestLogTest, GeneratedIdsCountUp) {
  std::regex id(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[([^\]/]+)/([A-Za-z0-9]{10})-(\d{6})\] .*)");
  std::smatch first, second;
  std::string a = Send("/health");
  std::string b = Send("/health");
  ASSERT_TRUE(std::regex_match(a, first, id)) << a;
  ASSERT_TRUE(std::regex_match(b, second, id)) << b;
  EXPECT_EQ(first[1], second[1]);
  EXPECT_EQ(first[2], second[2]);
  // Only the difference is compared, so ids handed out earlier in the process do not matter. stoi
  // reads base 10 despite the leading zeros.
  EXPECT_EQ(std::stoi(second[3]), std::stoi(first[3]) + 1);
  EXPECT_EQ(RequestIDPrefix(), first[1].str() + "/" + first[2].str());
}

TEST_F(RequestLogTest, RealAddressRules) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string from;  // "" means the socket address
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"forwarded first element", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "203.0.113.7"},
      {"forwarded single", {{"X-Forwarded-For", "198.51.100.2"}}, "198.51.100.2"},
      {"forwarded untrimmed", {{"X-Forwarded-For", "203.0.113.7 , 10.0.0.1"}}, ""},
      {"real ip", {{"X-Real-IP", "192.0.2.1"}}, "192.0.2.1"},
      {"real ip not an address", {{"X-Real-IP", "not-an-address"}}, ""},
      {"real ip with port", {{"X-Real-IP", "192.0.2.1:80"}}, ""},
      {"ipv6", {{"X-Real-IP", "2001:db8::1"}}, "2001:db8::1"},
      {"true client first",
       {{"X-Forwarded-For", "10.0.0.1"}, {"X-Real-IP", "10.0.0.2"}, {"True-Client-IP", "10.0.0.3"}},
       "10.0.0.3"},
      {"real ip before forwarded",
       {{"X-Forwarded-For", "10.0.0.1"}, {"X-Real-IP", "10.0.0.2"}},
       "10.0.0.2"},
      {"first non-empty decides", {{"True-Client-IP", "bogus"}, {"X-Real-IP", "10.0.0.2"}}, ""},
  };
  std::regex socket(R"(.* from 127\.0\.0\.1:\d+ - .*)");
  for (const auto& c : cases) {
    std::string line = Send("/health", c.headers);
    if (c.from.empty()) {
      EXPECT_TRUE(std::regex_match(line, socket)) << c.name << ": " << line;
    } else {
      EXPECT_NE(line.find(" from " + c.from + " - "), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST_F(RequestLogTest, ColoursOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Stops the logger on the pipe before another server starts on the terminal.
  srv_.reset();
  Start(slave);
  // Calls Fetch directly because Send would then wait on the pipe, where nothing is written any
  // more.
  auto r = Fetch(srv_->port(), "GET", "/health", {{"X-Request-Id", "tty"}});
  ASSERT_TRUE(r);
  std::string line = NextLine(master);
  // Searches for fragments instead of matching the whole line, since a terminal by default turns
  // the newline into "\r\n" and the line read here ends in '\r'.
  EXPECT_NE(line.find("\033[33m[tty] \033[0m\033[36m\"\033[0m\033[35;1mGET \033[0m"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\033[32;1m200\033[0m\033[34;1m 2B\033[0m in \033[32m"), std::string::npos)
      << line;
  srv_.reset();
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace tidewell::http
