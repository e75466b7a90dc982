// The real server (api::NewServer) on 127.0.0.1 over a scratch data
// directory and a migrated SQLite file, with a valid token cookie, for the
// inventory endpoint tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.h"
#include "auth/jwt.h"
#include "common/json.h"
#include "config/config.h"
#include "db/db.h"
#include "syncengine/engine.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::testing {

// One answer with its body parsed as JSON when it is JSON (else null).
struct Answer {
  RawResponse raw;
  Json json;

  int status() const { return raw.status; }
  std::string header(std::string_view name) const { return raw.Header(name).value_or(""); }
};

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tidewell-inventory-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cfg_.DataDir = dir_;
    cfg_.Addr = "127.0.0.1:0";
    cfg_.Auth.JWTSecret = "inventory-test-secret";
    ASSERT_TRUE(cfg_.EnsureDirs());
    auto opened = db::DB::Open(cfg_.DBPath());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    auto migrated = db_->RunMigrations();
    ASSERT_TRUE(migrated) << migrated.error().message();
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
    api_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, *engine_));
    server_ = std::make_unique<TestServer>(api_->Handler(), http::ServerOptions{});
    auto token = auth::SharedJWTManager()->Generate(1, "admin", "admin");
    ASSERT_TRUE(token) << token.error().message();
    cookie_ = "tw_token=" + token->token;
  }

  void TearDown() override {
    server_.reset();
    api_.reset();
    engine_.reset();
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // One authenticated request; the body is sent as given.
  Answer Call(std::string_view method, std::string_view target, std::string_view body = {}) {
    std::vector<std::pair<std::string, std::string>> headers{{"Cookie", cookie_}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto raw = Fetch(server_->port(), method, target, std::move(headers), body);
    EXPECT_TRUE(raw.has_value()) << method << " " << target << ": no answer";
    Answer a;
    if (!raw) return a;
    a.raw = std::move(*raw);
    a.json = Json::parse(a.raw.body, nullptr, /*allow_exceptions=*/false);
    if (a.json.is_discarded()) a.json = nullptr;
    return a;
  }

  Answer Call(std::string_view method, std::string_view target, const Json& body) {
    return Call(method, target, std::string_view(body.dump()));
  }

  // The error body the endpoints write, with its line feed.
  static std::string ErrorBody(std::string_view message) {
    return Json{{"error", message}}.dump() + "\n";
  }

  // Creates through the API and gives the new id (fails the test otherwise).
  int64_t CreateOk(std::string_view collection, const Json& body) {
    Answer a = Call("POST", collection, body);
    EXPECT_EQ(a.status(), 201) << a.raw.body;
    return a.json.is_object() && a.json.contains("id") ? a.json["id"].get<int64_t>() : 0;
  }

  // Runs one statement against the server's database.
  void Sql(const std::string& statement) {
    auto r = db::Exec(*db_, statement);
    ASSERT_TRUE(r) << statement << ": " << r.error().message();
  }

  // The first column of the first row of a query against the database.
  int64_t QueryInt(const std::string& query) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn) << conn.error().message();
    if (!conn) return -1;
    auto stmt = conn->Prepare(query);
    EXPECT_TRUE(stmt) << query << ": " << stmt.error().message();
    if (!stmt) return -1;
    auto row = stmt->Step();
    EXPECT_TRUE(row && *row) << query << ": no row";
    return row && *row ? stmt->Int(0) : -1;
  }
  std::string QueryText(const std::string& query) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn) << conn.error().message();
    if (!conn) return {};
    auto stmt = conn->Prepare(query);
    EXPECT_TRUE(stmt) << query << ": " << stmt.error().message();
    if (!stmt) return {};
    auto row = stmt->Step();
    EXPECT_TRUE(row && *row) << query << ": no row";
    return row && *row ? stmt->Text(0) : std::string();
  }

  std::string dir_;
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<syncengine::Engine> engine_;
  std::unique_ptr<api::Server> api_;
  std::unique_ptr<TestServer> server_;
  std::string cookie_;
};

}  // namespace tidewell::testing
