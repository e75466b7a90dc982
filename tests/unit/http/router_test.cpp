#include <gtest/gtest.h>

#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::http {
namespace {

using testing::Fetch;

TEST(RouterTest, HealthSmoke) {
  Router r;
  r.Get("/health", [](Request&, Response& res) { res.Write("ok"); });
  testing::TestServer srv(std::move(r));
  auto res = Fetch(srv.port(), "GET", "/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  EXPECT_EQ(res->Header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace tidewell::http
