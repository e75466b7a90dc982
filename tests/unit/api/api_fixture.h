// The real front door (api::NewServer) on 127.0.0.1 over a scratch data
// directory with a migrated database holding two users, for the session,
// gate and route-table tests. The zone is fixed to UTC+2 so local times are
// the same on every machine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.h"
#include "auth/password.h"
#include "support/env.h"
#include "unit/api/server_fixture.h"

namespace tidewell::testing {

using Headers = HeaderList;

inline constexpr std::string_view kSecret = "front-door-test-secret";
inline constexpr std::string_view kAdminPassword = "s3cret pass";

class ApiTest : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenData(kSecret));
    cfg_.Auth.JWTExpiryH = ExpiryHours();
    AddUser("admin", std::string(kAdminPassword), "admin");
    AddUser("viewer", "viewer pass", "viewer");
    api_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, nullptr));
    server_ = std::make_unique<TestServer>(api_->Handler(), http::ServerOptions{});
  }

  void TearDown() override {
    server_.reset();
    api_.reset();
    db_.reset();
  }

  virtual int ExpiryHours() const { return 24; }

  void AddUser(const std::string& name, const std::string& password, const std::string& role) {
    auto hash = auth::HashPassword(password);
    ASSERT_TRUE(hash) << hash.error().message();
    auto r = db::Exec(*db_, "INSERT INTO users (username, password_hash, role) VALUES (?, ?, ?)",
                      name, *hash, role);
    ASSERT_TRUE(r) << r.error().message();
  }

  // The raw answer, for tests that read cookies and headers themselves; no
  // cookie is added.
  std::optional<RawResponse> Call(std::string_view method, std::string_view target,
                                  Headers headers = {}, std::string_view body = {}) {
    return Fetch(server_->port(), method, target, std::move(headers), body);
  }

  ScopedTimeZone zone_{"TWT-2"};
  std::unique_ptr<api::Server> api_;
};

}  // namespace tidewell::testing
