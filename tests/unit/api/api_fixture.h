// The real front door (api::NewServer) on 127.0.0.1 over a scratch data
// directory with a migrated database holding two users, for the session,
// gate and route-table tests. The zone is fixed to UTC+2 so local times are
// the same on every machine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "api/router.h"
#include "auth/password.h"
#include "config/config.h"
#include "db/db.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kSecret = "front-door-test-secret";
inline constexpr std::string_view kAdminPassword = "s3cret pass";

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "TWT-2", 1);
    ::tzset();
    char tmpl[] = "/tmp/tidewell-api-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cfg_.DataDir = dir_;
    cfg_.Addr = "127.0.0.1:0";
    cfg_.Auth.JWTSecret = std::string(kSecret);
    cfg_.Auth.JWTExpiryH = ExpiryHours();
    ASSERT_TRUE(cfg_.EnsureDirs());
    auto opened = db::DB::Open(cfg_.DBPath());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->RunMigrations());
    AddUser("admin", std::string(kAdminPassword), "admin");
    AddUser("viewer", "viewer pass", "viewer");
    api_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, nullptr));
    server_ = std::make_unique<TestServer>(api_->Handler(), http::ServerOptions{});
  }

  void TearDown() override {
    server_.reset();
    api_.reset();
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ::unsetenv("TZ");
    ::tzset();
  }

  virtual int ExpiryHours() const { return 24; }

  void AddUser(const std::string& name, const std::string& password, const std::string& role) {
    auto hash = auth::HashPassword(password);
    ASSERT_TRUE(hash) << hash.error().message();
    auto r = db::Exec(*db_, "INSERT INTO users (username, password_hash, role) VALUES (?, ?, ?)",
                      name, *hash, role);
    ASSERT_TRUE(r) << r.error().message();
  }

  std::optional<RawResponse> Call(std::string_view method, std::string_view target,
                                  Headers headers = {}, std::string_view body = {}) {
    return Fetch(server_->port(), method, target, std::move(headers), body);
  }

  std::string dir_;
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<api::Server> api_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace tidewell::testing
