/*
 * Fetches one embedded script from a running HTTP server and checks how byte ranges, If-Range and
 * HEAD shape the answer. The fixture's router has no routes, only the file server as its not-found
 * handler, so each request ends up there. Expected bodies and lengths come from a copy of the
 * asset read from the same tree.
 */
#include "webui/file_server.h"

#include <gtest/gtest.h>

#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"
#include "unit/webui/fixture_files.h"

namespace tidewell::webui {
namespace {

using tidewell::testing::Fetch;

class RangeTest : public ::testing::Test {
 protected:
  RangeTest() : tree_(testing::FixtureFiles()) {
    http::Router r;
    r.NotFound(FileServer(tree_));
    srv_ = std::make_unique<tidewell::testing::TestServer>(std::move(r));
    content_ = std::string(*tree_.Open("assets/index-Ba_IP1kn.js"));
  }
  // Members are destroyed in reverse order, so the server goes away before the tree its handler
  // was built from.
  FileTree tree_;
  std::unique_ptr<tidewell::testing::TestServer> srv_;
  std::string content_;
};

TEST_F(RangeTest, ByteRanges) {
  const std::string size = std::to_string(content_.size());
  const size_t n = content_.size();
  struct Case {
    std::string range;
    int status;
    std::string contentRange;  // "" when absent
    std::string body;
  };
  // An end past the file is cut to n - 1 and an oversized suffix starts at 0, both still 206. A
  // start past the end gives 416 with the size in Content-Range; a malformed range gives 416
  // without that header. Two ranges at once bring the whole file with 200.
  const std::vector<Case> cases = {
      {"bytes=0-4", 206, "bytes 0-4/" + size, content_.substr(0, 5)},
      {"bytes=5-", 206, "bytes 5-" + std::to_string(n - 1) + "/" + size, content_.substr(5)},
      {"bytes=-3", 206, "bytes " + std::to_string(n - 3) + "-" + std::to_string(n - 1) + "/" + size,
       content_.substr(n - 3)},
      {"bytes=2-999999", 206, "bytes 2-" + std::to_string(n - 1) + "/" + size, content_.substr(2)},
      {"bytes=-999999", 206, "bytes 0-" + std::to_string(n - 1) + "/" + size, content_},
      {"bytes=999999-", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"bytes=abc", 416, "", "invalid range\n"},
      {"bytes=4-2", 416, "", "invalid range\n"},
      {"items=0-1", 416, "", "invalid range\n"},
      {"bytes=0-1,3-4", 200, "", content_},
  };
  for (const auto& c : cases) {
    auto res = Fetch(srv_->port(), "GET", "/assets/index-Ba_IP1kn.js", {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->Header("Content-Range").value_or(""), c.contentRange) << c.range;
    EXPECT_EQ(res->body, c.body) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(res->Header("Accept-Ranges"), "bytes") << c.range;
    }
  }
}

// An If-Range that does not match cancels the range: the full content comes with 200, not two
// bytes with 206.
TEST_F(RangeTest, IfRangeWithoutValidatorsSendsTheWholeFile) {
  auto res = Fetch(srv_->port(), "GET", "/assets/index-Ba_IP1kn.js",
                   {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, content_);
}

TEST_F(RangeTest, HeadGivesLengthWithoutBody) {
  tidewell::testing::RawClient c(srv_->port());
  // Connection: close ends the stream after the answer, so stray body bytes would show up in rest.
  ASSERT_TRUE(
      c.Send("HEAD /assets/index-Ba_IP1kn.js HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  std::string rest;
  auto res = c.Read(/*head=*/true);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Content-Length"), std::to_string(content_.size()));
  ASSERT_TRUE(c.WaitClosed(std::chrono::seconds(5), &rest));
  EXPECT_EQ(rest, "");
}

}  // namespace
}  // namespace tidewell::webui
