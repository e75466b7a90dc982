// The session endpoints: login, logout, who am I.
#pragma once

#include "db/db.h"
#include "http/router.h"

namespace tidewell::api {

class AuthHandler {
 public:
  explicit AuthHandler(db::DB& db) : db_(db) {}

  // POST /api/auth/login: checks user name and password, sets the token
  // cookie, answers {"user":{...},"expires_at":"<local RFC 3339>"}.
  void Login(http::Request& req, http::Response& res);
  // POST /api/auth/logout: clears the cookie, 204.
  void Logout(http::Request& req, http::Response& res);
  // GET /api/auth/me (gated): the user of the token, {"user":{...}}.
  void Me(http::Request& req, http::Response& res);

  // Mounts the three routes on the /api/auth group; `gate` guards /me.
  void Register(http::Router& group, const http::Gate& gate);

 private:
  db::DB& db_;
};

}  // namespace tidewell::api
