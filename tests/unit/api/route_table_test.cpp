/*
 * Sends a table of method and path pairs to the fixture's server, some with a session cookie and
 * some without, and compares status, Allow fields and body. One token, signed up front with the
 * configured secret, serves the signed-in rows. Rows that fall through to the single-page client
 * are compared with the embedded index.html, or with a plain 404 when the build has none. A second
 * test closes the database before asking for /health, so that answer cannot rest on a query.
 */
#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "unit/api/api_fixture.h"
#include "webui/embed.h"

namespace tidewell::api {
namespace {

using testing::ApiTest;

constexpr std::string_view kPage = "<page>";  // the single-page fallback's HTML
constexpr std::string_view kUnauthorized = "{\"error\":\"unauthorized\"}\n";

TEST_F(ApiTest, RouteTable) {
  // Signing the token here instead of logging in keeps the table independent of the login endpoint
  // and its password check.
  auto token = auth::JWTManager(cfg_.Auth.JWTSecret, 1).Generate(1, "admin", "admin");
  ASSERT_TRUE(token) << token.error().message();
  std::string cookie = "tw_token=" + token->token;
  webui::FileTree client(webui::ClientFiles());
  auto index = client.Open("index.html");

  struct Case {
    std::string method, target;
    bool signedIn;
    int status;
    std::vector<std::string> allow;  // expected Allow fields (405 only)
    std::string body;                // kPage for the fallback; "*" for anything
  };
  // Related rows pin the order of the checks. PATCH /api/machines/1 gives 401 without a cookie and
  // 405 with one, so the gate runs before the method is matched. BREW gives 405 without a cookie
  // even on /api/machines, so an unknown method is refused ahead of the gate. An unknown path
  // below /api/machines is gated too, while /api/machinesx is not: the prefix ends at a whole
  // segment.
  const std::vector<Case> cases = {
      {"GET", "/health", false, 200, {}, "ok"},
      {"POST", "/health", false, 405, {"GET"}, ""},
      {"HEAD", "/health", false, 405, {"GET"}, ""},
      {"DELETE", "/health", true, 405, {"GET"}, ""},
      {"BREW", "/health", false, 405, {}, ""},
      {"BREW", "/", false, 405, {}, ""},
      {"BREW", "/api/machines", false, 405, {}, ""},
      {"GET", "/health/", false, 200, {}, std::string(kPage)},
      {"GET", "/", false, 200, {}, std::string(kPage)},
      {"GET", "/sync-pairs", false, 200, {}, std::string(kPage)},
      {"GET", "/api/does-not-exist", false, 200, {}, std::string(kPage)},
      {"GET", "/api", false, 200, {}, std::string(kPage)},
      {"GET", "/api/auth/unknown", false, 200, {}, std::string(kPage)},
      {"GET", "/api/settings/other", false, 200, {}, std::string(kPage)},
      {"GET", "/api/machinesx", false, 200, {}, std::string(kPage)},
      {"GET", "/api/auth/login", false, 405, {"POST"}, ""},
      {"DELETE", "/api/auth/me", false, 405, {"GET"}, ""},
      {"GET", "/api/auth/me", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/machines", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/machines/", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/machines/1/unknown", false, 401, {}, std::string(kUnauthorized)},
      {"PATCH", "/api/machines/1", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/sync-pairs", false, 401, {}, std::string(kUnauthorized)},
      {"POST", "/api/sync-pairs/1/run", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/jobs", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/jobs/stream", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/jobs/1/log/stream?job_id=1", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/ssh-keys/1/private", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/settings/pubkey", false, 401, {}, std::string(kUnauthorized)},
      {"GET", "/api/machines", true, 200, {}, "[]\n"},
      {"GET", "/api/machines/", true, 200, {}, "[]\n"},
      {"GET", "/api/sync-pairs/", true, 200, {}, "[]\n"},
      {"GET", "/api/ssh-keys", true, 200, {}, "[]\n"},
      {"PATCH", "/api/machines/1", true, 405, {"GET", "PUT", "DELETE"}, ""},
      {"HEAD", "/api/machines", true, 405, {"GET", "POST"}, ""},
      {"GET", "/api/machines/1/unknown", true, 200, {}, std::string(kPage)},
      {"GET", "/api/machines/abc", true, 400, {}, "{\"error\":\"invalid id\"}\n"},
      {"GET", "/api/settings/pubkey", true, 200, {}, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + (c.signedIn ? " (signed in)" : ""));
    testing::Headers headers;
    if (c.signedIn) headers.emplace_back("Cookie", cookie);
    auto r = Call(c.method, c.target, headers);
    ASSERT_TRUE(r);
    // The row's own status is not read here, because whether the page exists depends on the build.
    if (c.body == kPage) {
      if (index) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, *index);
        EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
      } else {  // a build without the client
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body, "not found\n");
      }
      continue;
    }
    EXPECT_EQ(r->status, c.status) << r->body;
    // This compares a list of separate header fields in order, so "GET", "PUT", "DELETE" must
    // arrive as three fields, not one joined value. An empty list requires that no Allow field is
    // sent.
    EXPECT_EQ(r->Headers("Allow"), c.allow);
    if (c.body != "*") {
      EXPECT_EQ(r->body, c.body);
    }
  }
}

TEST_F(ApiTest, HealthIsPlainTextAndTouchesNoDatabase) {
  ASSERT_TRUE(db_->Close());
  auto r = Call("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace tidewell::api
