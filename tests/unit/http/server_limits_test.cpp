// Hostile input on the wire: oversized header fields, targets and bodies,
// bodies behind a refusing gate, and one client opening too many
// connections. The server answers each as stated and keeps serving.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::http {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::RawClient;

Router LimitsRouter() {
  Router r;
  r.Get("/health", [](Request&, Response& res) { res.Write("ok"); });
  r.Post("/echo", [](Request& req, Response& res) { res.Write(req.body); });
  Router& gated = r.Group();
  gated.Use([](Request&, Response& res) {
    PlainError(res, "unauthorized", 401);
    return false;
  });
  gated.Post("/gated", [](Request& req, Response& res) { res.Write(req.body); });
  Router& small = r.Group();
  small.LimitBody(16);
  small.Post("/small", [](Request& req, Response& res) { res.Write(req.body); });
  return r;
}

// Beast keeps each field in at most 65,535 bytes and throws beyond; 65,534
// bytes was the first length that did.
const std::string kHugeField(65534, 'a');
const std::string kHugeName(65534, 'N');

TEST(ServerLimitsTest, OversizedHeaderFieldsAreAnswered431AndTheServerSurvives) {
  testing::TestServer srv(LimitsRouter());
  struct Case {
    const char* name;
    std::string first;  // sent first; for the second request of a keep-alive connection
    std::string hostile;
  };
  const std::string chunkedHead =
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {"value", "", "GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + kHugeField + "\r\n\r\n"},
      {"name", "", "GET /health HTTP/1.1\r\nHost: t\r\n" + kHugeName + ": v\r\n\r\n"},
      {"host", "", "GET /health HTTP/1.1\r\nHost: " + kHugeField + "\r\n\r\n"},
      {"cookie", "", "GET /health HTTP/1.1\r\nHost: t\r\nCookie: a=" + kHugeField + "\r\n\r\n"},
      {"http/1.0", "", "GET /health HTTP/1.0\r\nX-Big: " + kHugeField + "\r\n\r\n"},
      {"second request", "GET /health HTTP/1.1\r\nHost: t\r\n\r\n",
       "GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + kHugeField + "\r\n\r\n"},
      {"many fields", "",
       "GET /health HTTP/1.1\r\nHost: t\r\n" +
           [] {
             std::string f;
             for (int i = 0; i < 1000; ++i)
               f += "X-F" + std::to_string(i) + ": " + std::string(80, 'b') + "\r\n";
             return f;
           }() +
           "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(srv.port());
    if (!c.first.empty()) {
      ASSERT_TRUE(client.Send(c.first));
      auto ok = client.Read();
      ASSERT_TRUE(ok);
      EXPECT_EQ(ok->status, 200);
    }
    client.Send(c.hostile);
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(client.WaitClosed(5s));
    auto after = Fetch(srv.port(), "GET", "/health");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
  }
  {  // A chunked trailer of the same size: the parser reads trailers without
     // a limit of its own, so the read buffer's cap must stop it.
    SCOPED_TRACE("trailer");
    RawClient client(srv.port());
    client.Send(chunkedHead + "2\r\nhi\r\n0\r\nX-Trailer: " + kHugeField + "\r\n\r\n");
    std::string received;
    EXPECT_TRUE(client.WaitClosed(5s, &received));
    EXPECT_EQ(received.find("HTTP/1.1 200"), std::string::npos) << received.substr(0, 200);
    auto after = Fetch(srv.port(), "GET", "/health");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
  }
}

TEST(ServerLimitsTest, RequestLinesOverEightKilobytesGet414) {
  testing::TestServer srv(LimitsRouter());
  struct Case {
    std::string method;
    size_t line;  // the length of the whole request line
    int status;
  };
  const size_t kLimit = 8 * 1024;
  for (const Case& c :
       {Case{"GET", kLimit, 200}, Case{"GET", kLimit + 1, 414}, Case{"GET", 100 * 1024, 414},
        Case{"GET", 2 << 20, 414}, Case{std::string(kLimit, 'G'), kLimit + 32, 414}}) {
    SCOPED_TRACE(c.method.substr(0, 8) + " " + std::to_string(c.line));
    const size_t fixed = c.method.size() + std::string_view(" /health? HTTP/1.1").size();
    std::string target = "/health?" + std::string(c.line - fixed, 'q');
    RawClient client(srv.port());
    client.Send(c.method + " " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 414) {
      EXPECT_EQ(r->reason, "URI Too Long");
      EXPECT_EQ(r->body, "414 URI Too Long");
    }
  }
}

TEST(ServerLimitsTest, AnUnfinishedRequestLineOverTheLimitGets414AtOnce) {
  testing::TestServer srv(LimitsRouter());
  RawClient client(srv.port());
  // A method that goes on and on, and no line end yet.
  ASSERT_TRUE(client.Send(std::string(8 * 1024 + 1, 'M')));
  auto r = client.Read(false, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 414);
  EXPECT_EQ(r->reason, "URI Too Long");
}

TEST(ServerLimitsTest, RefusedRequestsNeverHaveTheirBodyRead) {
  testing::TestServer srv(LimitsRouter());
  {  // No 100 Continue: the gate answers first and the body is never asked for.
    RawClient c(srv.port());
    ASSERT_TRUE(
        c.Send("POST /gated HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n"
               "Expect: 100-continue\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_TRUE(c.WaitClosed(5s)) << "the unread body cannot be followed by a request";
  }
  {  // A route's own limit is applied to the declared length before reading.
    RawClient c(srv.port());
    ASSERT_TRUE(c.Send("POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(c.WaitClosed(5s));
  }
  {  // ... and to a chunked body as it arrives.
    RawClient c(srv.port());
    ASSERT_TRUE(
        c.Send("POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
               "20\r\n" +
               std::string(32, 'x') + "\r\n0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  auto fits = Fetch(srv.port(), "POST", "/small", {}, std::string(16, 'y'));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(fits->body, std::string(16, 'y'));
}

TEST(ServerLimitsTest, OneClientCannotHoldMoreThanItsShareOfConnections) {
  ServerOptions opt;
  opt.maxConnectionsPerClient = 3;
  testing::TestServer srv(LimitsRouter(), opt);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(srv.port()));
    ASSERT_TRUE(held.back()->Send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(held.back()->Read());  // accepted and registered
  }
  RawClient extra(srv.port());
  auto refused = extra.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, "too many connections from this address\n");
  EXPECT_TRUE(extra.WaitClosed(5s));

  held.pop_back();  // a slot comes free once a connection closes
  bool servedAgain = false;
  for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
    auto r = Fetch(srv.port(), "GET", "/health");
    servedAgain = r && r->status == 200;
    if (!servedAgain) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(servedAgain);
}

}  // namespace
}  // namespace tidewell::http
