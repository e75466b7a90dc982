/*
 * Checks which route the router picks, by sending real requests to a tree of nested routers whose
 * handlers answer with their own name and path parameters. Gates and the fallback also write
 * distinct texts, so status and body together show how far a request got. The table in
 * MatchingRules depends on the exact shape of the tree, so the two must be changed together.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::http {
namespace {

using testing::Fetch;

// Answers "<name> <params>" so a test can see which route ran with what.
Handler Named(std::string name) {
  // The name is captured by value because the handler outlives this call.
  return [name](Request& req, Response& res) {
    std::string out = name;
    for (const auto& [k, v] : req.pathParams) out += " " + k + "=" + v;
    res.Write(out);
  };
}

// A tree shaped like the server's: groups, a gate, fixed-before-parameter.
Router Tree() {
  Router r;
  r.Get("/health", Named("health"));
  Router& api = r.Route("/api");
  Router& jobs = api.Route("/jobs");
  jobs.Get("/", Named("jobs.list"));
  jobs.Get("/stream", Named("jobs.stream"));
  // /stream also fits this pattern; the fixed segment must win, while any other value becomes the
  // id.
  jobs.Get("/{id}", Named("jobs.get"));
  jobs.Post("/{id}/cancel", Named("jobs.cancel"));
  jobs.Get("/{id}/log/download", Named("jobs.download"));
  Router& machines = api.Route("/machines");
  // Returning true lets the request go on; false ends it with the answer already written. This
  // gate belongs to the whole /machines subtree, so even an unknown path below it gets 401 rather
  // than the fallback.
  machines.Use([](Request& req, Response& res) {
    if (req.headers.Value("X-Pass") == "yes") return true;
    PlainError(res, "gated", 401);
    return false;
  });
  machines.Get("/", Named("machines.list"));
  machines.Post("/", Named("machines.create"));
  machines.Get("/{id}", Named("machines.get"));
  machines.Put("/{id}", Named("machines.update"));
  machines.Delete("/{id}", Named("machines.delete"));
  Router& singles = api.Group();
  // A group adds no path prefix. Its gate runs only for the group's own routes, so
  // /api/settings/other reaches the fallback.
  singles.Use([](Request&, Response& res) {
    PlainError(res, "single gate", 403);
    return false;
  });
  singles.Get("/settings/pubkey", Named("pubkey"));
  api.Get("/files/{name}", Named("file"));
  r.NotFound([](Request& req, Response& res) { res.Write("fallback " + req.path); });
  return r;
}

TEST(RouterTest, MatchingRules) {
  testing::TestServer srv(Tree());
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::vector<std::string> allow;
  };
  // A trailing slash matters after a parameter but not at the root of a subrouter, and {id} does
  // not match an empty segment. HEAD is not served by a GET route. An unknown method gets 405
  // without Allow, even on an unknown path. The path is split before it is decoded, so a%2Fb stays
  // one segment and arrives as a/b.
  const std::vector<Case> cases = {
      {"GET", "/health", {}, 200, "health", {}},
      {"GET", "/api/jobs", {}, 200, "jobs.list", {}},
      {"GET", "/api/jobs/", {}, 200, "jobs.list", {}},
      {"GET", "/api/jobs/stream", {}, 200, "jobs.stream", {}},
      {"GET", "/api/jobs/17", {}, 200, "jobs.get id=17", {}},
      {"GET", "/api/jobs/17/", {}, 200, "fallback /api/jobs/17/", {}},
      {"GET", "/api/jobs/stream/log/download", {}, 200, "jobs.download id=stream", {}},
      {"POST", "/api/jobs/5/cancel", {}, 200, "jobs.cancel id=5", {}},
      {"GET", "/api/jobs/5/cancel", {}, 405, "", {"POST"}},
      {"POST", "/api/jobs/stream", {}, 405, "", {"GET"}},
      {"GET", "/api/jobs//cancel", {}, 200, "fallback /api/jobs//cancel", {}},
      {"HEAD", "/health", {}, 405, "", {"GET"}},
      {"POST", "/health", {}, 405, "", {"GET"}},
      {"BREW", "/health", {}, 405, "", {}},
      {"BREW", "/nowhere", {}, 405, "", {}},
      {"get", "/health", {}, 405, "", {}},
      {"GET", "/api/machines", {}, 401, "gated\n", {}},
      {"GET", "/api/machines/9/unknown", {}, 401, "gated\n", {}},
      {"GET",
       "/api/machines/9/unknown",
       {{"X-Pass", "yes"}},
       200,
       "fallback /api/machines/9/unknown",
       {}},
      {"PATCH", "/api/machines/9", {{"X-Pass", "yes"}}, 405, "", {"GET", "PUT", "DELETE"}},
      {"GET", "/api/machines/", {{"X-Pass", "yes"}}, 200, "machines.list", {}},
      {"GET", "/api/machinesx", {}, 200, "fallback /api/machinesx", {}},
      {"GET", "/api/settings/pubkey", {}, 403, "single gate\n", {}},
      {"GET", "/api/settings/other", {}, 200, "fallback /api/settings/other", {}},
      {"GET", "/api/files/a%2Fb%20c", {}, 200, "file name=a/b c", {}},
      {"GET", "/a/b/c/d/e/f", {}, 200, "fallback /a/b/c/d/e/f", {}},
      {"GET", "/api/does-not-exist", {}, 200, "fallback /api/does-not-exist", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Fetch(srv.port(), c.method, c.target, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    // Allow is sent as one header line per method, in the order expected here.
    EXPECT_EQ(r->Headers("Allow"), c.allow);
    if (c.status == 405) {
      EXPECT_EQ(r->Header("Content-Length"), "0");
    }
  }
}

TEST(RouterTest, QueryParametersAreDecoded) {
  Router r;
  r.Get("/q", [](Request& req, Response& res) {
    res.Write(req.QueryValue("a") + "|" + req.Query("b").value_or("<none>") + "|" +
              req.QueryValue("missing") + "|" + req.rawQuery);
  });
  testing::TestServer srv(std::move(r));
  auto res = Fetch(srv.port(), "GET", "/q?a=x+y%21&b=&a=second");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "x y!|||a=x+y%21&b=&a=second");
}

}  // namespace
}  // namespace tidewell::http
