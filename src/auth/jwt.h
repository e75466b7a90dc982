// Signed login tokens: JSON Web Tokens in compact form with HMAC signatures.
//
// Tokens this server issues have the header {"alg":"HS256","typ":"JWT"} and
// the payload {"user_id","username","role","exp","nbf","iat"} in that order,
// the times in whole seconds since the Unix epoch. Validation accepts HS256,
// HS384 and HS512 signatures made with the secret and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"

namespace tidewell::auth {

// Tokens longer than this are refused before anything is decoded; the ones
// this server issues are a few hundred bytes.
inline constexpr size_t kMaxTokenBytes = 4096;

// "invalid token": malformed, wrong algorithm, bad signature, not yet valid,
// or claims of the wrong type.
extern const Sentinel kInvalidToken;
// "token expired": the current time is not before the token's exp.
extern const Sentinel kTokenExpired;

// The token payload. Of the registered claims only exp, nbf and iat are
// used; iss, sub, aud and jti are never written and not examined.
struct Claims {
  int64_t UserID = 0;
  std::string Username;
  std::string Role;
  std::optional<Time> ExpiresAt;  // exp
  std::optional<Time> NotBefore;  // nbf
  std::optional<Time> IssuedAt;   // iat
};

// A freshly signed token and its expiry moment (not cut to whole seconds;
// the cookie and the answer show whole seconds only).
struct IssuedToken {
  std::string token;
  Time expiresAt;
};

class JWTManager {
 public:
  // `secret` is the HMAC key; `expiryH` the lifetime of issued tokens in
  // hours (0 issues tokens that are already expired).
  JWTManager(std::string secret, int expiryH);

  // Signs a token for the user, valid from now for expiryH hours. Fails only
  // when signing fails, which includes an empty secret.
  Result<IssuedToken> Generate(int64_t userId, std::string_view username,
                               std::string_view role) const;
  // The claims of a sound token, or kTokenExpired / kInvalidToken. The
  // signature is checked before any of the token's JSON is read.
  Result<Claims> Validate(std::string_view token) const;

  // Generate and Validate with an explicit clock reading.
  Result<IssuedToken> GenerateAt(Time now, int64_t userId, std::string_view username,
                                 std::string_view role) const;
  Result<Claims> ValidateAt(std::string_view token, Time now) const;

  int expiryHours() const { return expiryH_; }

 private:
  std::string secret_;
  int expiryH_;
};

inline JWTManager NewJWTManager(std::string secret, int expiryH) {
  return JWTManager(std::move(secret), expiryH);
}

}  // namespace tidewell::auth
