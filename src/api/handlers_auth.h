// The session endpoints: login, logout, who am I.
//
// Sign-in runs on a small pool of its own (the user lookup and the bcrypt
// comparison), so a flood of sign-ins queues there and never takes the
// worker threads other endpoints need; the server serving the routes owns
// its threads (http::BlockingPool). An unknown user name costs the same
// comparison as a wrong password. Sign-ins are throttled per peer address
// and per user name (auth/login_throttle.h): a throttled address, and an
// address or name with too many sign-ins in progress, gets 429 "too many
// failed logins" with Retry-After before any comparison; a throttled user
// name waits before its password is checked. The moment either throttle
// engages is logged once as the warning "too many failed logins" with
// `username`, `address`, `throttled` and `addresses` (those that made the
// failures, most frequent first).
#pragma once

#include <memory>
#include <vector>

#include "auth/jwt.h"
#include "auth/login_throttle.h"
#include "common/ip_range.h"
#include "db/db.h"
#include "http/router.h"
#include "http/stream.h"

namespace tidewell::api {

class AuthHandler : public std::enable_shared_from_this<AuthHandler> {
 public:
  // Threads of the sign-in pool a server makes.
  static constexpr size_t kSignInThreads = 2;
  // The sign-in pool NewServer gives: kSignInThreads threads that make the
  // dummy hash before the first check, so that the first sign-in of an
  // unknown user costs what that of a known one costs.
  static std::shared_ptr<const http::BlockingPool> MakeSignInPool();
  // The largest login body read; a real one is well under 100 bytes.
  static constexpr uint64_t kMaxLoginBody = 4096;

  // `tokens` signs the cookies of sign-ins (the one the gate validates
  // with); null answers every matched sign-in 500 "server misconfigured".
  // The token cookie is Secure when the request came over HTTPS, or a peer
  // in `trustedProxies` says that the browser reached it over TLS
  // (ReachedOverTls).
  AuthHandler(db::DB& db, std::shared_ptr<const auth::JWTManager> tokens,
              std::shared_ptr<const http::BlockingPool> signInPool,
              std::vector<IPRange> trustedProxies = {});

  // POST /api/auth/login: checks user name and password, sets the token
  // cookie, answers {"user":{...},"expires_at":"<local RFC 3339>"}.
  http::Task<void> Login(http::Request& req, http::Response& res);
  // POST /api/auth/logout: clears the cookie, 204.
  void Logout(http::Request& req, http::Response& res);
  // GET /api/auth/me (gated): the user of the token, {"user":{...}}.
  void Me(http::Request& req, http::Response& res);

  // Mounts the three routes on the /api/auth group; `gate` guards /me,
  // `jsonBody` checks the login body's declared type. The routes keep the
  // handler alive.
  void Register(http::Router& group, const http::Gate& gate, const http::Gate& jsonBody);

 private:
  db::DB& db_;
  std::shared_ptr<const auth::JWTManager> tokens_;
  std::shared_ptr<const http::BlockingPool> pool_;
  auth::LoginThrottle throttle_;
  const std::vector<IPRange> trustedProxies_;
};

}  // namespace tidewell::api
