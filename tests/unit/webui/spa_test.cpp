/*
 * Checks the handler that serves the web client: a path with a static file suffix gets that file
 * or a 404, and another path gets the index page, so a route known only to the client still loads.
 * SpaRouter installs the handler as the router's fallback, and the tests over HTTP compare its
 * answers with the fixture files on disk. The HTTPS test calls the handler directly, because it
 * sets the request's tls flag by hand.
 */
#include "webui/spa.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"
#include "unit/webui/fixture_files.h"
#include "webui/file_server.h"

namespace tidewell::webui {
namespace {

using tidewell::testing::Fetch;

// Reads the file from disk rather than from the embedded tree, so a comparison also covers the
// embedding. A file that cannot be opened gives an empty string and shows up as a body mismatch.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(TIDEWELL_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The /health route shows that registered routes win over the fallback. Callers declare the tree
// before the server, so it is destroyed after the server that was built from it.
http::Router SpaRouter(const FileTree& tree) {
  http::Router r;
  r.Get("/health", [](http::Request&, http::Response& res) { res.Write("ok"); });
  r.NotFound(ServeSPA(tree, FileServer(tree)));
  return r;
}

TEST(IsStaticAssetTest, SuffixRules) {
  struct Case {
    std::string_view path;
    bool asset;
  };
  // The suffix is compared with case, and the path must be longer than it: ".js" alone is no
  // asset. "/index.html" is none either, so it gets the page's no-cache headers and not the
  // long-lived ones of the assets.
  const std::vector<Case> cases = {
      {"/assets/index-Ba_IP1kn.js", true},
      {"/a.css", true},
      {"/a.png", true},
      {"/a.jpg", true},
      {"/a.jpeg", true},
      {"/a.gif", true},
      {"/a.svg", true},
      {"/favicon.ico", true},
      {"/f.woff", true},
      {"/f.woff2", true},
      {"/f.ttf", true},
      {"/f.eot", true},
      {"/app.js.map", true},
      {".js", false},
      {"js", false},
      {"/app.JS", false},
      {"/app.jsx", false},
      {"/", false},
      {"/jobs/17", false},
      {"/index.html", false},
      {"/api/does-not-exist", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isStaticAsset(c.path), c.asset) << c.path;
}

TEST(ServeSpaTest, ClientRoutesGetTheIndexPageWithNoCacheHeaders) {
  FileTree tree(testing::FixtureFiles());
  tidewell::testing::TestServer srv(SpaRouter(tree));
  const std::string index = ReadFixture("index.html");
  // An unknown API path and a folder of the tree also end here with status 200, because neither
  // has an asset suffix.
  for (std::string_view target :
       {"/", "/sync-pairs", "/jobs/17", "/api/does-not-exist", "/index.html", "/app.JS",
        "/deeply/nested/client/route/", "/assets/"}) {
    auto res = Fetch(srv.port(), "GET", target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(res->body, index) << target;
    EXPECT_EQ(res->Header("Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(res->Header("Cache-Control"), "no-cache, no-store, must-revalidate") << target;
    EXPECT_EQ(res->Header("Pragma"), "no-cache") << target;
    EXPECT_EQ(res->Header("Expires"), "0") << target;
  }
}

TEST(ServeSpaTest, ThePageAndEveryClientFileCarryTheBrowserHeaders) {
  FileTree tree(testing::FixtureFiles());
  tidewell::testing::TestServer srv(SpaRouter(tree));
  // The page, a client route, a file, a missing file and the favicon.
  for (std::string_view target :
       {"/", "/jobs/17", "/assets/index-Ba_IP1kn.js", "/assets/missing.js", "/favicon.ico"}) {
    SCOPED_TRACE(target);
    auto res = Fetch(srv.port(), "GET", target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->Header("Content-Security-Policy"),
              "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'; "
              "object-src 'none'");
    // Compares the list of all values, so a header that was added twice would fail here.
    EXPECT_EQ(res->Headers("X-Content-Type-Options"), std::vector<std::string>{"nosniff"});
    EXPECT_EQ(res->Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(res->Header("Referrer-Policy"), "same-origin");
  }
  // A registered route lacks the policy, so the headers come from the fallback and not from the
  // router or the server.
  auto health = Fetch(srv.port(), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->Header("Content-Security-Policy")) << "routes answer as they did";
}

TEST(ServeSpaTest, AnyMethodReachesTheFallbackAndHeadHasNoBody) {
  FileTree tree(testing::FixtureFiles());
  tidewell::testing::TestServer srv(SpaRouter(tree));
  const std::string index = ReadFixture("index.html");
  // The fallback does not look at the method: a POST to a client route gets the page, not a 405.
  auto post = Fetch(srv.port(), "POST", "/jobs/3", {}, "x");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, index);

  tidewell::testing::RawClient c(srv.port());
  // Both requests go out in one write, so the second answer follows the first on the same
  // connection.
  ASSERT_TRUE(
      c.Send("HEAD /jobs HTTP/1.1\r\nHost: t\r\n\r\nGET /health HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The reader must be told that this answers a HEAD: Content-Length gives the size of the page
  // although no body follows, and it would otherwise wait for those bytes.
  auto head = c.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head->Header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(index.size()));
  // No body came: the next bytes on the connection are the next answer.
  auto next = c.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "ok");
}

TEST(ServeSpaTest, OverHttpsTheClientsFilesCarryStrictTransportSecurity) {
  FileTree tree(testing::FixtureFiles());
  const http::Handler spa = ServeSPA(tree, FileServer(tree));
  for (const char* path : {"/", "/jobs/17", "/assets/index-Ba_IP1kn.js", "/favicon.ico"}) {
    for (bool tls : {true, false}) {
      SCOPED_TRACE(std::string(path) + (tls ? " https" : " http"));
      // Request and response are new on each pass, so a header set for https cannot carry over to
      // the http pass.
      http::Request req;
      req.method = "GET";
      req.path = path;
      req.tls = tls;
      http::Response res;
      spa(req, res);
      // Browsers ignore this header over plain HTTP, and there it must be absent, which reads as
      // "" here. The age is 365 days of 86400 seconds.
      EXPECT_EQ(res.headers().Value("Strict-Transport-Security"), tls ? "max-age=31536000" : "");
    }
  }
}

TEST(ServeSpaTest, FaviconIsNoContent) {
  FileTree tree(testing::FixtureFiles());
  tidewell::testing::TestServer srv(SpaRouter(tree));
  auto res = Fetch(srv.port(), "GET", "/favicon.ico");
  ASSERT_TRUE(res);
  // The icon has a static suffix but is a case of its own: it gets an empty 204 instead of a file
  // or a 404. HTTP allows no Content-Length on a 204.
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  EXPECT_FALSE(res->Header("Content-Length"));
}

TEST(ServeSpaTest, AssetsAreServedWithTheImmutableCacheHeader) {
  FileTree tree(testing::FixtureFiles());
  tidewell::testing::TestServer srv(SpaRouter(tree));
  struct Case {
    std::string target, file, type;
  };
  // The .js.map file gets its type from the last extension, and the "/./" target must reach the
  // same file as the path without it.
  const std::vector<Case> cases = {
      {"/assets/index-Ba_IP1kn.js", "assets/index-Ba_IP1kn.js", "text/javascript; charset=utf-8"},
      {"/assets/index-C2m0Qq7d.css", "assets/index-C2m0Qq7d.css", "text/css; charset=utf-8"},
      {"/assets/index-Ba_IP1kn.js.map", "assets/index-Ba_IP1kn.js.map", "application/json"},
      {"/assets/logo.png", "assets/logo.png", "image/png"},
      {"/assets/./index-Ba_IP1kn.js", "assets/index-Ba_IP1kn.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = Fetch(srv.port(), "GET", c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, 200) << c.target;
    EXPECT_EQ(res->body, ReadFixture(c.file)) << c.target;
    EXPECT_EQ(res->Header("Content-Type"), c.type) << c.target;
    // A hashed name changes with its content, so a browser may keep the file for a year without
    // asking again.
    EXPECT_EQ(res->Header("Cache-Control"), "public, max-age=31536000, immutable") << c.target;
  }
}

TEST(ServeSpaTest, MissingAssetsAndEscapesAreNotFoundAndNotCached) {
  FileTree tree(testing::FixtureFiles());
  tidewell::testing::TestServer srv(SpaRouter(tree));
  // Each target ends in a static suffix; without one it would get the index page and status 200.
  // They climb out of the tree, plainly or percent-encoded, name a file outside its folder, or use
  // a file as a folder.
  for (std::string_view target :
       {"/assets/missing.js", "/assets/../../etc/passwd.js", "/assets/../../../../etc/hosts.css",
        "/assets/..%2f..%2f..%2fetc%2fpasswd.js", "/%2e%2e/%2e%2e/etc/passwd.js",
        "/assets/%2e%2e/%2e%2e/tests/unit/webui/fixture/assets/logo.png",
        "/assets/../index-Ba_IP1kn.js", "/assets/index-Ba_IP1kn.js/.js", "/assets.js"}) {
    auto res = Fetch(srv.port(), "GET", target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 404) << target;
    EXPECT_EQ(res->body, "404 page not found\n") << target;
    EXPECT_EQ(res->Header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(res->Header("X-Content-Type-Options"), "nosniff") << target;
    // With the immutable header, a browser could keep the 404 for a year, even after the file
    // exists.
    EXPECT_FALSE(res->Header("Cache-Control")) << target;
  }
}

TEST(ServeSpaTest, WithoutIndexPageClientRoutesAreNotFound) {
  FileTree empty(EmbeddedFiles{});
  tidewell::testing::TestServer srv(SpaRouter(empty));
  for (std::string_view target : {"/", "/jobs/1"}) {
    auto res = Fetch(srv.port(), "GET", target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << target;
    // This text differs from the "404 page not found" of a missing asset, so the two kinds of 404
    // can be told apart.
    EXPECT_EQ(res->body, "not found\n") << target;
    EXPECT_EQ(res->Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace tidewell::webui
