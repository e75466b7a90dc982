// The checks in front of the API: declared body types, cross-site writes
// and the allowed host names, through the real front door.
#include "api/request_guards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "unit/api/api_fixture.h"

namespace tidewell::api {
namespace {

using testing::ApiTest;
using testing::Headers;
using testing::RawClient;

// A body that the machine routes accept, so that a refusal in these tests comes from the headers
// and not from the content.
constexpr std::string_view kMachine = R"({"name":"m","host":"127.0.0.1","port":22})";

// Logs in before each test and sends the cookie with each Status call, which gets the requests
// past the token gate to the guards under test.
class GuardTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    LogIn();
  }
  // Gives 0 when no answer could be read, which matches none of the expected codes. The headers
  // are taken by value because the cookie is appended to them. A request without a token has to
  // use Call directly.
  int Status(std::string_view method, std::string_view target, Headers headers,
             std::string_view body = kMachine) {
    headers.emplace_back("Cookie", cookie_);
    auto r = Call(method, target, std::move(headers), body);
    return r ? r->status : 0;
  }
};

// The first POST creates machine 1, which the PUT row expecting 200 needs. The sync-pair rows get
// 415 although no pair exists and the body describes a machine, so the type is checked before the
// content and the lookup. Letter case, parameters and spaces around the type don't matter: "
// application/json ;charset=utf-8" passes.
TEST_F(GuardTest, BodiesDeclaredAsAnythingButJsonGet415) {
  ASSERT_EQ(Status("POST", "/api/machines", {{"Content-Type", "application/json"}}), 201);
  struct Case {
    std::string method, target, type;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/machines", "text/plain", 415},
      {"POST", "/api/machines/", "application/x-www-form-urlencoded", 415},
      {"POST", "/api/machines", "multipart/form-data; boundary=x", 415},
      {"PUT", "/api/machines/1", "text/plain;charset=UTF-8", 415},
      {"POST", "/api/sync-pairs", "text/plain", 415},
      {"PUT", "/api/sync-pairs/1", "text/plain", 415},
      {"POST", "/api/ssh-keys", "text/plain", 415},
      {"POST", "/api/auth/login", "text/plain", 415},
      {"POST", "/api/machines", "application/json; charset=utf-8", 201},
      {"POST", "/api/machines", "Application/JSON", 201},
      {"PUT", "/api/machines/1", " application/json ;charset=utf-8", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " as " + c.type);
    EXPECT_EQ(Status(c.method, c.target, {{"Content-Type", c.type}}), c.status);
  }
  // Actions below an item read no body: the declared type is theirs to ignore.
  for (const char* action : {"/api/jobs/99/cancel", "/api/sync-pairs/99/run"}) {
    SCOPED_TRACE(action);
    // Neither job 99 nor pair 99 exists, so the call may well fail; the test only rules out a
    // refusal over the type.
    EXPECT_NE(Status("POST", action, {{"Content-Type", "text/plain"}}), 415);
  }
  // Without the header the body is read as JSON, as before.
  auto untyped = Status("POST", "/api/machines", {});
  EXPECT_EQ(untyped, 201);
  // The gate answers first: no token, no hint about the body.
  auto anonymous = Call("POST", "/api/machines", {{"Content-Type", "text/plain"}}, kMachine);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(GuardTest, WritesFromAnotherOriginGet403) {
  struct Case {
    std::string note;
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"same origin", {{"Origin", "http://test"}}, 201},
      {"same origin, default port spelled out", {{"Origin", "http://test:80"}}, 201},
      {"no origin at all (scripts, curl)", {}, 201},
      {"same-site fetch", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://test"}}, 201},
      {"behind a TLS proxy",
       {{"Origin", "https://tw.example"}, {"X-Forwarded-Host", "tw.example"}},
       201},
      {"another site", {{"Origin", "http://evil.example"}}, 403},
      {"another port of the same host", {{"Origin", "http://test:8081"}}, 403},
      {"https on another port", {{"Origin", "https://test:8443"}}, 403},
      {"a sibling subdomain", {{"Origin", "http://sub.test"}}, 403},
      {"sandboxed frame", {{"Origin", "null"}}, 403},
      {"marked cross-site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(Status("POST", "/api/machines", c.headers), c.status);
  }
  // The guard also covers writes that carry no body, here a DELETE and the logout.
  EXPECT_EQ(Status("DELETE", "/api/machines/1", {{"Origin", "http://evil.example"}}, ""), 403);
  EXPECT_EQ(Status("POST", "/api/auth/logout", {{"Sec-Fetch-Site", "cross-site"}}, ""), 403);
  // Reading is not refused: the answer is the browser's to withhold.
  EXPECT_EQ(Status("GET", "/api/machines", {{"Origin", "http://evil.example"}}, ""), 200);
}

// Starts its own server because the host list has to be in cfg_ before NewServer is called. The
// engine is null, so these tests keep to /health.
class AllowedHostTest : public ApiTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenData(testing::kSecret));
    // Listed in mixed case and without ports, while the requests below vary both.
    cfg_.HTTP.AllowedHosts = {"Tidewell.LAN", "[::1]"};
    api_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, nullptr));
    server_ = std::make_unique<testing::TestServer>(api_->Handler(), http::ServerOptions{});
  }
  // Writes the request by hand to control the exact Host header; 0 means that no answer could be
  // read.
  int StatusFor(std::string_view host) {
    RawClient c(server_->port());
    c.Send("GET /health HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    auto r = c.Read();
    return r ? r->status : 0;
  }
};

// The port is dropped and case ignored before the comparison, so "TIDEWELL.lan:8080" matches
// "Tidewell.LAN". The colons inside "[::1]" must not be taken for the start of a port. The
// loopback address gets no exemption once a list is set.
TEST_F(AllowedHostTest, OnlyTheListedHostNamesAreAnswered) {
  EXPECT_EQ(StatusFor("tidewell.lan"), 200);
  EXPECT_EQ(StatusFor("TIDEWELL.lan:8080"), 200);
  EXPECT_EQ(StatusFor("[::1]:8080"), 200);
  EXPECT_EQ(StatusFor("rebound.evil.example"), 403);
  EXPECT_EQ(StatusFor("127.0.0.1:8080"), 403);
}

}  // namespace
}  // namespace tidewell::api
