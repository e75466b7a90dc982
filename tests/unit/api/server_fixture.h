// The pieces every endpoint test fixture shares: a scratch data directory
// with a migrated SQLite file, a TestServer on 127.0.0.1 over whatever
// handler the fixture builds, a valid token cookie, and requests whose
// answers come back parsed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/jwt.h"
#include "common/json.h"
#include "config/config.h"
#include "db/db.h"
#include "support/data_dir.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One answer, with its body parsed when it is JSON (null otherwise).
struct Answer {
  RawResponse raw;
  Json json;

  int status() const { return raw.status; }
  std::string header(std::string_view name) const { return raw.Header(name).value_or(""); }
};

// The error body of the JSON and plain error answers, with its line feed.
inline std::string ErrorBody(std::string_view message) {
  return DumpJsonHtmlSafe(Json{{"error", message}}) + "\n";
}

// A request and the error answer it must get.
struct ErrorCase {
  std::string method;
  std::string target;
  std::string body;
  int status = 0;
  std::string message;
  std::string note{};  // what the case shows, for the failure trace
};

class ServerTest : public ::testing::Test {
 protected:
  // Points cfg_ at the scratch folder (listening on 127.0.0.1:0, signing
  // with `secret`) and opens its database with every migration applied.
  void OpenData(std::string_view secret) {
    cfg_.DataDir = dir_;
    cfg_.Addr = "127.0.0.1:0";
    cfg_.Auth.JWTSecret = std::string(secret);
    auto opened = OpenDataDir(cfg_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  // Sets cookie_ to a valid token of the administrator (user 1), signed
  // with the configured secret as the front door signs them.
  void LogIn() {
    auto token =
        auth::JWTManager(cfg_.Auth.JWTSecret, cfg_.Auth.JWTExpiryH).Generate(1, "admin", "admin");
    ASSERT_TRUE(token) << token.error().message();
    cookie_ = "tw_token=" + token->token;
  }

  HeaderList AuthHeaders() const { return {{"Cookie", cookie_}}; }

  // One authenticated request on a fresh connection. A body goes with
  // Content-Type application/json unless `extra` names another type.
  Answer Call(std::string_view method, std::string_view target, std::string_view body = {},
              HeaderList extra = {}) {
    HeaderList headers = AuthHeaders();
    bool typed = false;
    for (auto& h : extra) {
      typed = typed || h.first == "Content-Type";
      headers.push_back(std::move(h));
    }
    if (!body.empty() && !typed) headers.emplace_back("Content-Type", "application/json");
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
  // A literal body is sent as written.
  Answer Call(std::string_view method, std::string_view target, const char* body) {
    return Call(method, target, std::string_view(body));
  }

  // Each request gets its error answer: the status and the JSON error body.
  void ExpectErrors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.target + (c.note.empty() ? "" : " (" + c.note + ")"));
      Answer a = Call(c.method, c.target, std::string_view(c.body));
      EXPECT_EQ(a.status(), c.status);
      EXPECT_EQ(a.header("Content-Type"), "application/json");
      EXPECT_EQ(a.raw.body, ErrorBody(c.message));
    }
  }

  // Creates through the API and gives the new id (fails the test otherwise).
  int64_t CreateOk(std::string_view collection, const Json& body) {
    Answer a = Call("POST", collection, body);
    EXPECT_EQ(a.status(), 201) << a.raw.body;
    return a.json.is_object() && a.json.contains("id") ? a.json["id"].get<int64_t>() : 0;
  }

  void Sql(const std::string& statement) { ExecSql(*db_, statement); }
  int64_t QueryInt(const std::string& query) { return testing::QueryInt(*db_, query); }
  std::string QueryText(const std::string& query) { return testing::QueryText(*db_, query); }

  ScratchDir scratch_{"tidewell-api-"};
  const std::string dir_ = scratch_.path();
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<TestServer> server_;
  std::string cookie_;
};

}  // namespace tidewell::testing
