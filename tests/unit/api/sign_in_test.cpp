// Sign-in under attack: throttling of failed attempts, and the pool of its
// own that keeps password checks away from every other endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/auth_gate.h"
#include "api/handlers_auth.h"
#include "api/request_guards.h"
#include "common/json.h"
#include "support/latch.h"
#include "support/log_capture.h"
#include "unit/api/api_fixture.h"

namespace tidewell::api {
namespace {

using namespace std::chrono_literals;
using testing::ApiTest;
using testing::Latch;

// Being in an unnamed namespace, this does not clash with functions of the same name in other test
// sources linked into one program.
std::string Login(const std::string& user, const std::string& password) {
  return DumpJson(Json{{"username", user}, {"password", password}});
}

// Ten wrong attempts use ten different names, so only the address collects ten failures and no
// user name does. The right password is then refused as well, which means the throttle decides
// before the password can matter.
TEST_F(ApiTest, AnAddressWithTenFailedLoginsIsRefusedEvenTheRightPassword) {
  testing::LogCapture logs;
  const std::string pass(testing::kAdminPassword);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // The "pw-" prefix marks every wrong password, so the log can be searched for it at the end.
    auto r = Call("POST", "/api/auth/login", {}, Login("guess" + std::to_string(i), "pw-" + pass));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << "the first ten failures are answered as always";
  }
  auto refused = Call("POST", "/api/auth/login", {}, Login("admin", pass));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, "{\"error\":\"too many failed logins\"}\n");
  // The window is 15 minutes, or 900 seconds. The lower bound leaves room for the time the ten
  // sign-ins took, and a missing header reads as 0 and fails it.
  int retryAfter = std::stoi(refused->Header("Retry-After").value_or("0"));
  EXPECT_GT(retryAfter, 890);
  EXPECT_LE(retryAfter, 900);
  EXPECT_TRUE(refused->Headers("Set-Cookie").empty());

  // The tenth failure, i = 9, writes the record and therefore supplies the name guess9. The
  // refused request after it adds no second one.
  auto records = logs.WithMsg("too many failed logins");
  ASSERT_EQ(records.size(), 1u) << "logged once, when throttling engaged";
  EXPECT_EQ(records[0]["level"], "WARN");
  EXPECT_EQ(records[0]["username"], "guess9");
  EXPECT_EQ(records[0]["address"], "127.0.0.1");
  EXPECT_EQ(records[0]["throttled"], "address");
  EXPECT_EQ(records[0]["addresses"], Json::array({"127.0.0.1"}));
  for (const auto& r : logs.Records()) {
    EXPECT_EQ(DumpJson(r).find("pw-"), std::string::npos) << "a password reached the log";
  }
  // Only sign-in is throttled: the rest of the API answers as before.
  auto me = Call("GET", "/api/auth/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 401);
}

// The count is an upper bound and not exactly ten, because attempts are also refused while too
// many from the address are in progress, and how the threads overlap differs from run to run.
TEST_F(ApiTest, ParallelWrongPasswordsFromOneAddressGetAtMostTenComparisons) {
  constexpr int kParallel = 30;
  std::vector<std::future<int>> answers;
  for (int i = 0; i < kParallel; ++i) {
    // The async policy gives every request its own thread; with the default policy they could run
    // one after another inside get().
    answers.push_back(std::async(std::launch::async, [this, i] {
      auto r = Call("POST", "/api/auth/login", {}, Login("admin", "wrong " + std::to_string(i)));
      return r ? r->status : 0;
    }));
  }
  int compared = 0, refused = 0;
  for (auto& a : answers) {
    int status = a.get();
    compared += status == 401;
    refused += status == 429;
  }
  // A request without an answer yields status 0 and joins neither count, so this sum also shows
  // that all thirty were answered with 401 or 429.
  EXPECT_EQ(compared + refused, kParallel);
  EXPECT_GE(compared, 1);
  EXPECT_LE(compared, 10) << "attempts in progress count against the address";
}

TEST_F(ApiTest, BodiesThatNameNoSignInAreInvalidWhileComparisonsRun) {
  // Two wrong passwords fill the address's places among the attempts in
  // progress while their comparisons run. Bodies that name no sign-in make
  // no comparison, so they take no place and get 400, never the throttle's
  // 429.
  std::vector<std::future<int>> comparing;
  for (int i = 0; i < 2; ++i) {
    comparing.push_back(std::async(std::launch::async, [this] {
      auto r = Call("POST", "/api/auth/login", {}, Login("admin", "wrong"));
      return r ? r->status : 0;
    }));
  }
  // Gives both sign-ins time to reach their comparisons. The expected 400 does not depend on the
  // timing, so a slow machine weakens the check but cannot make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 5; ++i) {
    auto r = Call("POST", "/api/auth/login", {}, "{\"");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  for (auto& c : comparing) EXPECT_EQ(c.get(), 401);
}

// 27 wrong passwords are sent and the first ten get 401: nine in the first round and one in the
// second. The other eight of that round and all nine of the third are refused, which makes 17. If
// a success cleared the address's count, none would be.
TEST_F(ApiTest, ASuccessfulSignInKeepsTheAddresssFailures) {
  const std::string pass(testing::kAdminPassword);
  int refused = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 9; ++i) {
      auto r = Call("POST", "/api/auth/login", {}, Login("admin", "wrong"));
      ASSERT_TRUE(r);
      refused += r->status == 429;
    }
    // Only the arrival of an answer is checked, since from the second round on the right password
    // is refused too.
    ASSERT_TRUE(Call("POST", "/api/auth/login", {}, Login("admin", pass)));
  }
  EXPECT_EQ(refused, 17) << "the eleventh wrong password and every later one get 429";
}

// The handler must itself keep alive whatever the routes use, because the api::Server that made it
// is destroyed before the first request. The database still belongs to the fixture and remains.
TEST_F(ApiTest, TheRouterStillSignsInAfterTheServerThatBuiltItIsGone) {
  http::RootHandler handler = api_->Handler();
  // The running server goes before the object whose handler it serves, so nothing is answering
  // requests while api_ is destroyed.
  server_.reset();
  api_.reset();
  testing::TestServer alone(handler, http::ServerOptions{});
  auto r = testing::Fetch(alone.port(), "POST", "/api/auth/login", {},
                          Login("admin", std::string(testing::kAdminPassword)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto out = testing::Fetch(alone.port(), "POST", "/api/auth/logout");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
}

// A field without the cookie is passed over and the next one searched, the Authorization header is
// not consulted, and a longer name such as tw_tokenx does not match.
TEST(GetTokenFromRequestTest, ReadsOnlyTheFirstTokenCookie) {
  struct Case {
    std::vector<std::string> cookies;
    std::string authorization;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"tw_token=abc"}, "", "abc"},
      {{"a=1; tw_token=first; tw_token=second"}, "", "first"},
      {{"a=1", "tw_token=later-field"}, "", "later-field"},
      {{}, "Bearer abc", ""},
      {{"tw_tokenx=abc"}, "", ""},
  };
  for (const auto& c : cases) {
    http::Request req;
    for (const auto& v : c.cookies) req.headers.Add("Cookie", v);
    if (!c.authorization.empty()) req.headers.Add("Authorization", c.authorization);
    EXPECT_EQ(GetTokenFromRequest(req), c.want);
  }
}

// The password alone is as long as the limit, so the JSON around it is what carries the body over.
TEST_F(ApiTest, LoginBodiesOverFourKilobytesAreRefusedUnread) {
  auto big = Call("POST", "/api/auth/login", {},
                  Login("admin", std::string(AuthHandler::kMaxLoginBody, 'p')));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

TEST_F(ApiTest, PasswordChecksOfKnownAndUnknownUsersQueueOnTheirOwnPool) {
  // Declared before the pool and the server because the pool's callback refers to it, so it is
  // destroyed after them.
  Latch latch;
  // The sign-in pool is busy until the latch opens.
  auto pool = std::make_shared<const http::BlockingPool>(1, [&latch] { latch.Wait(); });
  auto tokens = std::make_shared<const auth::JWTManager>(cfg_.Auth.JWTSecret, 1);
  auto auth = std::make_shared<AuthHandler>(*db_, tokens, pool);
  http::Router router;
  auth->Register(router.Route("/api/auth"), RequireAuth(tokens), RequireJsonBody);
  // An ungated stub stands in for the rest of the API; it needs no sign-in worker and should
  // answer while the latch is shut.
  router.Get("/api/machines", [](http::Request&, http::Response& res) { res.Write("[]"); });
  testing::TestServer server(std::move(router), http::ServerOptions{});

  // Each sign-in runs on its own thread, since it cannot finish before the latch opens. The server
  // is captured by reference and must outlive the returned future.
  auto login = [&](std::string user) {
    return std::async(std::launch::async, [&server, user] {
      auto r = testing::Fetch(server.port(), "POST", "/api/auth/login", {},
                              Login(user, "wrong password"));
      return r ? r->status : 0;
    });
  };
  auto unknown = login("nobody");
  auto known = login("admin");
  // Everything else is served meanwhile.
  auto other = testing::Fetch(server.port(), "GET", "/api/machines");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  // Neither answer may come before its comparison ran on the sign-in pool:
  // an unknown user is not told apart by answering at once.
  EXPECT_EQ(unknown.wait_for(300ms), std::future_status::timeout);
  // Both requests were already under way during the 300 ms wait above, so the second needs only a
  // look at its state.
  EXPECT_EQ(known.wait_for(0ms), std::future_status::timeout);
  // Must come before the two get() calls, which would otherwise wait forever for a pool that is
  // still held.
  latch.Open();
  EXPECT_EQ(unknown.get(), 401);
  EXPECT_EQ(known.get(), 401);
}

}  // namespace
}  // namespace tidewell::api
