/*
 * Checks the JSON and error writers on bare responses, then the middleware chain on a running
 * server whose routes throw. The writer tests need no socket; they read the status, headers and
 * pending body from the response object. The fixture gives the chain two pipes, one for log
 * records and one for the request log, so that a fault can be followed from the answer to both
 * logs. The log output is shared by the whole process, so it is redirected before the server
 * starts and put back once it has stopped.
 */
#include "api/response.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "api/router.h"
#include "common/log.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::api {
namespace {

// Works only while every pending piece is a string; std::get throws on a piece of another kind.
std::string Body(http::Response& res) {
  std::string out;
  for (auto& piece : res.pending()) out += std::get<std::string>(piece);
  return out;
}

TEST(WriteJsonTest, CompactHtmlSafeWithOneLineFeed) {
  struct Case {
    Json value;
    // With no status given, the answer must end up as 200.
    std::optional<int> status;
    int wantStatus;
    std::string body;
  };
  const std::vector<Case> cases = {
      {Json{{"a", "<b>&</b>"}}, std::nullopt, 200,
       "{\"a\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n"},
      {Json{{"n", 1}, {"list", Json::array({1, 2})}}, 201, 201, "{\"n\":1,\"list\":[1,2]}\n"},
      {Json::array(), std::nullopt, 200, "[]\n"},
      {Json{{"s", "line\u2028sep"}}, 202, 202, "{\"s\":\"line\\u2028sep\"}\n"},
  };
  for (const auto& c : cases) {
    http::Response res;
    writeJSON(res, c.value, c.status);
    EXPECT_EQ(res.status(), c.wantStatus);
    EXPECT_EQ(res.headers().Value("Content-Type"), "application/json");
    EXPECT_EQ(Body(res), c.body);
  }
}

// The first status wins: the 500 passed here has no effect. The /half route below relies on the
// same rule.
TEST(WriteJsonTest, AStatusSentEarlierStays) {
  http::Response res;
  res.WriteHeader(202);
  writeJSON(res, Json{{"ok", true}}, 500);
  EXPECT_EQ(res.status(), 202);
}

TEST(WriteErrorTest, JsonAndPlainForms) {
  http::Response json;
  writeError(json, 404, "machine <x> not found");
  EXPECT_EQ(json.status(), 404);
  EXPECT_EQ(json.headers().Value("Content-Type"), "application/json");
  EXPECT_EQ(Body(json), "{\"error\":\"machine \\u003cx\\u003e not found\"}\n");

  http::Response plain;
  // A length set for some other body would no longer fit, so the error writer has to drop it.
  plain.headers().Set("Content-Length", "99");
  writePlainError(plain, 401, "unauthorized");
  EXPECT_EQ(plain.status(), 401);
  EXPECT_EQ(plain.headers().Value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.headers().Value("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(plain.headers().Has("Content-Length"));
  EXPECT_EQ(Body(plain), "{\"error\":\"unauthorized\"}\n");
}

// The middleware chain NewServer installs, in front of routes that fail.
class RecovererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking, because the write ends stay open during a test: reading an empty pipe would
    // otherwise wait forever, as no end of file comes.
    ASSERT_EQ(::pipe2(logPipe_, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(requestLog_, O_CLOEXEC | O_NONBLOCK), 0);
    log::SetOutputFd(logPipe_[1]);
    http::Router r;
    InstallMiddleware(r, requestLog_[1]);
    r.Get("/boom", [](http::Request&, http::Response&) { throw std::runtime_error("boom"); });
    r.Get(
        "/boom-inline", [](http::Request&, http::Response&) { throw std::logic_error("inline"); },
        http::Runs::kInline);
    // Fails after the status and part of the body are written, so recovery can no longer turn the
    // answer into a 500.
    r.Get("/half", [](http::Request&, http::Response& res) {
      res.WriteHeader(202);
      res.Write("partial ");
      throw std::runtime_error("late");
    });
    r.Get("/fine", [](http::Request&, http::Response& res) { res.Write("fine"); });
    srv_ = std::make_unique<testing::TestServer>(std::move(r));
  }
  void TearDown() override {
    // The server goes first, since it may still write to both pipes; the log output then moves
    // back to stderr before the descriptors are closed.
    srv_.reset();
    log::SetOutputFd(2);
    for (int fd : {logPipe_[0], logPipe_[1], requestLog_[0], requestLog_[1]}) ::close(fd);
  }
  // The next request-log line; the logger's thread writes it soon after
  // the answer went out.
  static std::string NextLogLine(int fd) {
    std::string out;
    // Waits at most 500 times 10 ms, about five seconds, and then returns what it has, perhaps
    // nothing. Drain takes all that is waiting, so the result can hold more than one line.
    for (int i = 0; i < 500 && out.find('\n') == std::string::npos; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) out += Drain(fd);
    }
    return out;
  }
  static std::string Drain(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // With -1 as the start value, TearDown closes no real descriptor if a pipe could not be made.
  int logPipe_[2] = {-1, -1};
  int requestLog_[2] = {-1, -1};
  std::unique_ptr<testing::TestServer> srv_;
};

TEST_F(RecovererTest, AFaultAnswers500LogsItAndServingGoesOn) {
  struct Case {
    std::string path, error;
    int status;
    std::string body;
  };
  // For /half the client sees 202, and the error body follows the text already written: "partial "
  // and then the JSON object.
  const std::vector<Case> cases = {
      {"/boom", "boom", 500, "{\"error\":\"internal server error\"}\n"},
      {"/boom-inline", "inline", 500, "{\"error\":\"internal server error\"}\n"},
      {"/half", "late", 202, "partial {\"error\":\"internal server error\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = testing::Fetch(srv_->port(), "GET", c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Header("Content-Type"), "application/json");
    EXPECT_EQ(r->body, c.body);

    // Records may still be on their way to the pipe, so they are flushed before it is read.
    log::Flush();
    std::string records = Drain(logPipe_[0]);
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records.back(), '\n');
    // The first line feed is also the last byte, so there is exactly one record.
    ASSERT_EQ(records.find('\n'), records.size() - 1) << "exactly one record: " << records;
    Json rec = Json::parse(records);
    EXPECT_EQ(rec["level"], "ERROR");
    EXPECT_EQ(rec["msg"], "panic recovered");
    EXPECT_EQ(rec["error"], c.error);
    EXPECT_FALSE(rec["stack"].get<std::string>().empty());
    EXPECT_EQ(rec["method"], "GET");
    EXPECT_EQ(rec["path"], c.path);
    // Json keeps members in the order they were parsed, so this checks the order in the record and
    // also that there are no extra members.
    std::vector<std::string> keys;
    for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "error", "stack", "method",
                                              "path"}));

    std::string line = NextLogLine(requestLog_[0]);
    EXPECT_NE(line.find("\" from 127.0.0.1:"), std::string::npos) << line;
    EXPECT_NE(line.find(" - " + std::to_string(c.status) + " "), std::string::npos) << line;

    auto next = testing::Fetch(srv_->port(), "GET", "/fine");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "fine");
    // Takes the request line of /fine out of the pipe; otherwise the next case would read it as
    // its own.
    NextLogLine(requestLog_[0]);
  }
}

}  // namespace
}  // namespace tidewell::api
