#include "api/handlers_auth.h"

#include <chrono>

#include "api/auth_gate.h"
#include "api/request_decode.h"
#include "api/response.h"
#include "auth/jwt.h"
#include "auth/password.h"
#include "common/json.h"
#include "common/time.h"

namespace tidewell::api {
namespace {

struct LoginRequest {
  std::string Username;
  std::string Password;
};

// Reads one member of the login body: absent and null leave it empty; any
// type but string makes the body invalid.
bool ReadString(const BodyJson& body, const char* key, std::string& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<LoginRequest> DecodeLogin(std::string_view text) {
  auto body = ParseBodyJson(text);
  if (!body) return std::nullopt;
  LoginRequest req;
  if (body->is_null()) return req;
  if (!body->is_object()) return std::nullopt;
  if (!ReadString(*body, "username", req.Username) ||
      !ReadString(*body, "password", req.Password)) {
    return std::nullopt;
  }
  return req;
}

struct UserRow {
  int64_t id = 0;
  std::string username, passwordHash, role;
};

Result<UserRow> FindUser(db::DB& db, const std::string& username) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto stmt =
      conn->Prepare("SELECT id, username, password_hash, role FROM users WHERE username = ?");
  if (!stmt) return Fail(stmt.error());
  stmt->Bind(1, username);
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(db::kNoRows);
  return UserRow{stmt->Int(0), stmt->Text(1), stmt->Text(2), stmt->Text(3)};
}

Json UserJson(int64_t id, std::string_view username, std::string_view role) {
  return Json{{"id", id}, {"username", username}, {"role", role}};
}

}  // namespace

void AuthHandler::Login(http::Request& req, http::Response& res) {
  auto login = DecodeLogin(req.body);
  if (!login) return writePlainError(res, 400, "invalid request");
  auto user = FindUser(db_, login->Username);
  if (!user || !auth::VerifyPassword(user->passwordHash, login->Password)) {
    return writePlainError(res, 401, "invalid credentials");
  }
  auto manager = auth::SharedJWTManager();
  if (!manager) return writePlainError(res, 500, "server misconfigured");
  auto issued = manager->Generate(user->id, user->username, user->role);
  if (!issued) return writePlainError(res, 500, "failed to generate token");
  SetAuthCookie(res, issued->token, issued->expiresAt);
  auto expires = std::chrono::floor<std::chrono::seconds>(issued->expiresAt);
  writeJSON(res, Json{{"user", UserJson(user->id, user->username, user->role)},
                      {"expires_at", FormatRfc3339NanoLocal(expires)}});
}

void AuthHandler::Logout(http::Request&, http::Response& res) {
  ClearAuthCookie(res);
  res.WriteHeader(204);
}

void AuthHandler::Me(http::Request& req, http::Response& res) {
  const auth::Claims* claims = GetClaims(req);
  if (claims == nullptr) return writePlainError(res, 401, "unauthorized");
  writeJSON(res, Json{{"user", UserJson(claims->UserID, claims->Username, claims->Role)}});
}

void AuthHandler::Register(http::Router& group, const http::Gate& gate) {
  group.Post("/login", [this](http::Request& q, http::Response& r) { Login(q, r); });
  group.Post(
      "/logout", [this](http::Request& q, http::Response& r) { Logout(q, r); },
      http::Runs::kInline);
  http::Router& gated = group.Group();
  gated.Use(gate);
  gated.Get(
      "/me", [this](http::Request& q, http::Response& r) { Me(q, r); }, http::Runs::kInline);
}

}  // namespace tidewell::api
