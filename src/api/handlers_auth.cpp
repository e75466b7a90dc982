/*
 * Signs users in and out with a token cookie. Login decodes the body, asks the throttle for an
 * attempt, waits out its delay, checks the password on the sign-in pool and reports the outcome to
 * the throttle; only then is a token made and set. Logout and Me use neither pool nor database:
 * one clears the cookie, the other answers from the claims the gate stored. Register needs a
 * handler owned by a shared_ptr.
 */
#include "api/handlers_auth.h"

#include <chrono>

#include "api/auth_gate.h"
#include "api/bound_route.h"
#include "api/request_decode.h"
#include "api/response.h"
#include "auth/jwt.h"
#include "auth/password.h"
#include "common/json.h"
#include "common/log.h"
#include "common/time.h"
#include "models/user.h"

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
  // A JSON null body counts as a login with both fields empty: it goes on to the throttle and the
  // password check instead of a 400.
  if (body->is_null()) return req;
  if (!body->is_object()) return std::nullopt;
  if (!ReadString(*body, "username", req.Username) ||
      !ReadString(*body, "password", req.Password)) {
    return std::nullopt;
  }
  return req;
}

Json UserJson(int64_t id, std::string_view username, std::string_view role) {
  return Json{{"id", id}, {"username", username}, {"role", role}};
}

// The user row and whether the password matched; an unknown user and a
// failed lookup cost the same comparison as a wrong password.
struct Checked {
  std::optional<models::User> user;
  bool matched = false;
};

Checked CheckLogin(db::DB& db, const LoginRequest& login) {
  Checked out;
  auto user = models::UserRepository(db).GetByUsername(login.Username);
  if (!user) {
    auth::VerifyDummyPassword(login.Password);
    return out;
  }
  out.matched = auth::VerifyPassword(user->PasswordHash, login.Password);
  // Moved only after the comparison above has read the hash. The row is handed back on a mismatch
  // too, so callers must go by `matched`, not by `user`.
  out.user = std::move(*user);
  return out;
}

// Log attributes are cut short: the name comes from the client.
constexpr size_t kMaxLoggedName = 128;

std::string_view Throttled(const auth::LoginThrottle::Engaged& e) {
  if (e.address && e.username) return "address and username";
  // Takes for granted that at least one of the two engaged; Login calls this only behind
  // engaged.any().
  return e.address ? "address" : "username";
}

}  // namespace

std::shared_ptr<const http::BlockingPool> AuthHandler::MakeSignInPool() {
  return std::make_shared<const http::BlockingPool>(kSignInThreads,
                                                    [] { auth::VerifyDummyPassword(""); });
}

AuthHandler::AuthHandler(db::DB& db, std::shared_ptr<const auth::JWTManager> tokens,
                         std::shared_ptr<const http::BlockingPool> signInPool,
                         std::vector<IPRange> trustedProxies)
    : db_(db),
      tokens_(std::move(tokens)),
      pool_(std::move(signInPool)),
      trustedProxies_(std::move(trustedProxies)) {}

http::Task<void> AuthHandler::Login(http::Request& req, http::Response& res) {
  using Clock = auth::LoginThrottle::Clock;
  const std::string& address = req.peerAddr;
  auto login = DecodeLogin(req.body);
  // A body that names no sign-in never reaches a comparison, so it is no
  // attempt: it must not take an attempt's place among those in progress.
  if (!login) {
    writePlainError(res, 400, "invalid request");
    co_return;
  }
  auto attempt = throttle_.Begin(address, login->Username, Clock::now());
  if (attempt.refused()) {
    // Rounded up so that the client is not told to come back too early: 1.2 s left gives "2",
    // where rounding down would give "1".
    auto wait = std::chrono::ceil<std::chrono::seconds>(attempt.retryAfter());
    res.headers().Set("Retry-After", std::to_string(wait.count()));
    writePlainError(res, 429, "too many failed logins");
    co_return;
  }
  // The wait comes before the pool is entered, so a delayed sign-in holds none of its few threads
  // meanwhile.
  if (attempt.delay() > Clock::duration::zero()) co_await http::SleepFor(attempt.delay());

  Checked checked;
  // The lambda writes into this coroutine's own locals by reference, so `checked` may be read only
  // once the co_await has finished.
  co_await pool_->Run([&] { checked = CheckLogin(db_, *login); });
  if (!checked.matched) {
    auto engaged = attempt.Failed(Clock::now());
    if (engaged.any()) {
      log::Warn("too many failed logins", {{"username", login->Username.substr(0, kMaxLoggedName)},
                                           {"address", address},
                                           {"throttled", Throttled(engaged)},
                                           {"addresses", engaged.addresses}});
    }
    writePlainError(res, 401, "invalid credentials");
    co_return;
  }
  // Told to the throttle before the token steps: a right password counts as a success even if the
  // answer then becomes a 500.
  attempt.Succeeded();
  // `matched` is set only where CheckLogin also fills in the user, so the optional holds a value
  // here.
  const models::User& user = *checked.user;
  if (!tokens_) {
    writePlainError(res, 500, "server misconfigured");
    co_return;
  }
  auto issued = tokens_->Generate(user.ID, user.Username, user.Role);
  if (!issued) {
    writePlainError(res, 500, "failed to generate token");
    co_return;
  }
  SetAuthCookie(res, issued->token, issued->expiresAt, ReachedOverTls(req, trustedProxies_));
  // Cut to the whole second, as the cookie's Expires is: 12:00:00.9 is answered as 12:00:00.
  auto expires = std::chrono::floor<std::chrono::seconds>(issued->expiresAt);
  writeJSON(res, Json{{"user", UserJson(user.ID, user.Username, user.Role)},
                      {"expires_at", FormatRfc3339NanoLocal(expires)}});
}

void AuthHandler::Logout(http::Request& req, http::Response& res) {
  ClearAuthCookie(res, ReachedOverTls(req, trustedProxies_));
  res.WriteHeader(204);
}

void AuthHandler::Me(http::Request& req, http::Response& res) {
  const auth::Claims* claims = GetClaims(req);
  if (claims == nullptr) return writePlainError(res, 401, "unauthorized");
  // Built from the token's claims, so a name or role changed in the database since sign-in does
  // not show here.
  writeJSON(res, Json{{"user", UserJson(claims->UserID, claims->Username, claims->Role)}});
}

void AuthHandler::Register(http::Router& group, const http::Gate& gate,
                           const http::Gate& jsonBody) {
  auto self = shared_from_this();
  // A subgroup of its own keeps the body limit and the JSON check on login, away from the bodiless
  // routes.
  http::Router& login = group.Group();
  login.LimitBody(kMaxLoginBody);
  login.Use(jsonBody);
  http::PostAsync(login, "/login",
                  [self](http::Request& q, http::Response& r) { return self->Login(q, r); });
  // Mounted outside the gated group, so a client whose token has expired can still have its cookie
  // cleared.
  group.Post("/logout", Bound(self, &AuthHandler::Logout), http::Runs::kInline);
  http::Router& gated = group.Group();
  gated.Use(gate);
  gated.Get("/me", Bound(self, &AuthHandler::Me), http::Runs::kInline);
}

}  // namespace tidewell::api
