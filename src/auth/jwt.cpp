#include "auth/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>

#include "auth/base64url.h"
#include "common/json.h"

namespace tidewell::auth {

const Sentinel kInvalidToken{"invalid token"};
const Sentinel kTokenExpired{"token expired"};

namespace {

using std::chrono::seconds;

// Claim times are clamped to what a Time can hold (about year 2255): a time
// beyond stays beyond every clock reading, which is all that is compared.
constexpr int64_t kMaxClaimSeconds = 9'000'000'000;

struct HmacAlg {
  std::string_view name;
  const EVP_MD* md;
};

// The HMAC algorithm whose signatures are `length` bytes long: HS256, HS384
// or HS512; nothing for any other length (no other algorithm is accepted).
std::optional<HmacAlg> HmacForLength(size_t length) {
  if (length == 32) return HmacAlg{"HS256", EVP_sha256()};
  if (length == 48) return HmacAlg{"HS384", EVP_sha384()};
  if (length == 64) return HmacAlg{"HS512", EVP_sha512()};
  return std::nullopt;
}

std::optional<std::string> Sign(const EVP_MD* md, std::string_view secret,
                                std::string_view signingInput) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
           &len) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

int64_t UnixSeconds(Time t) { return std::chrono::floor<seconds>(t).time_since_epoch().count(); }

Time FromUnixSeconds(int64_t s) {
  s = std::clamp(s, -kMaxClaimSeconds, kMaxClaimSeconds);
  return Time(seconds(s));
}

// A registered time claim: absent or null gives nothing; a number gives its
// whole seconds; any other type is a malformed token.
Result<std::optional<Time>> TimeClaim(const Json& payload, const char* name) {
  const auto it = payload.find(name);
  if (it == payload.end() || it->is_null()) return std::optional<Time>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return FromUnixSeconds(v > static_cast<uint64_t>(kMaxClaimSeconds) ? kMaxClaimSeconds
                                                                       : static_cast<int64_t>(v));
  }
  if (it->is_number_integer()) return FromUnixSeconds(it->get<int64_t>());
  if (it->is_number_float()) {
    const double v = std::floor(it->get<double>());
    if (!std::isfinite(v)) return Fail(kInvalidToken);
    const double clamped = std::clamp(v, -static_cast<double>(kMaxClaimSeconds),
                                      static_cast<double>(kMaxClaimSeconds));
    return FromUnixSeconds(static_cast<int64_t>(clamped));
  }
  return Fail(kInvalidToken);
}

Result<std::string> TextClaim(const Json& payload, const char* name) {
  const auto it = payload.find(name);
  if (it == payload.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(kInvalidToken);
  return it->get<std::string>();
}

Result<int64_t> UserIdClaim(const Json& payload) {
  const auto it = payload.find("user_id");
  if (it == payload.end() || it->is_null()) return int64_t{0};
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Fail(kInvalidToken);
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return Fail(kInvalidToken);
}

// The registered claims this server neither writes nor examines must still
// have their registered types: iss, sub and jti texts, aud a text or a list
// of texts (null or absent is fine).
bool UnusedClaimsWellTyped(const Json& payload) {
  for (const char* name : {"iss", "sub", "jti"}) {
    if (!TextClaim(payload, name)) return false;
  }
  const auto aud = payload.find("aud");
  if (aud == payload.end() || aud->is_null() || aud->is_string()) return true;
  return aud->is_array() &&
         std::all_of(aud->begin(), aud->end(), [](const Json& v) { return v.is_string(); });
}

// A base64url segment holding a JSON object.
std::optional<Json> DecodeObject(std::string_view segment) {
  auto text = internal::DecodeBase64Url(segment);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

JWTManager::JWTManager(std::string secret, int expiryH)
    : secret_(std::move(secret)), expiryH_(expiryH) {}

Result<IssuedToken> JWTManager::Generate(int64_t userId, std::string_view username,
                                         std::string_view role) const {
  return GenerateAt(Now(), userId, username, role);
}

Result<Claims> JWTManager::Validate(std::string_view token) const {
  return ValidateAt(token, Now());
}

Result<IssuedToken> JWTManager::GenerateAt(Time now, int64_t userId, std::string_view username,
                                           std::string_view role) const {
  // An empty key would let anyone sign tokens.
  if (secret_.empty()) return Fail("signing token: empty signing secret");
  // Lifetimes are cut at the last instant a time text can hold; a negative
  // one issues an expired token, as zero does.
  const auto left = std::chrono::floor<std::chrono::hours>(kLatestTime - now);
  const Time expiresAt =
      now + std::clamp(std::chrono::hours(expiryH_), std::chrono::hours(0), left);
  Json header = Json::object();
  header["alg"] = "HS256";
  header["typ"] = "JWT";
  Json payload = Json::object();
  payload["user_id"] = userId;
  payload["username"] = std::string(username);
  payload["role"] = std::string(role);
  payload["exp"] = UnixSeconds(expiresAt);
  payload["nbf"] = UnixSeconds(now);
  payload["iat"] = UnixSeconds(now);

  std::string token = internal::EncodeBase64Url(DumpJson(header));
  token.push_back('.');
  token.append(internal::EncodeBase64Url(DumpJson(payload)));
  auto mac = Sign(EVP_sha256(), secret_, token);
  if (!mac) return Fail("signing token: HMAC failed");
  token.push_back('.');
  token.append(internal::EncodeBase64Url(*mac));
  return IssuedToken{std::move(token), expiresAt};
}

Result<Claims> JWTManager::ValidateAt(std::string_view token, Time now) const {
  if (token.size() > kMaxTokenBytes) return Fail(kInvalidToken);
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return Fail(kInvalidToken);
  }
  if (secret_.empty()) return Fail(kInvalidToken);

  // The signature is checked over the raw segments before any JSON is
  // parsed, so a forged token costs one HMAC and nothing more. Its length
  // tells which HMAC it must be; the header must then name that one.
  const auto given = internal::DecodeBase64Url(token.substr(dot2 + 1));
  if (!given) return Fail(kInvalidToken);
  const auto alg = HmacForLength(given->size());
  if (!alg) return Fail(kInvalidToken);
  const auto want = Sign(alg->md, secret_, token.substr(0, dot2));
  if (!want || CRYPTO_memcmp(given->data(), want->data(), want->size()) != 0) {
    return Fail(kInvalidToken);
  }

  const auto header = DecodeObject(token.substr(0, dot1));
  const auto payload = DecodeObject(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!header || !payload) return Fail(kInvalidToken);
  const auto named = header->find("alg");
  if (named == header->end() || !named->is_string() ||
      named->get_ref<const std::string&>() != alg->name) {
    return Fail(kInvalidToken);
  }

  Claims claims;
  auto userId = UserIdClaim(*payload);
  auto username = TextClaim(*payload, "username");
  auto role = TextClaim(*payload, "role");
  auto exp = TimeClaim(*payload, "exp");
  auto nbf = TimeClaim(*payload, "nbf");
  auto iat = TimeClaim(*payload, "iat");
  if (!userId || !username || !role || !exp || !nbf || !iat) return Fail(kInvalidToken);
  if (!UnusedClaimsWellTyped(*payload)) return Fail(kInvalidToken);
  // No leeway: expired from the second of exp on.
  if (*exp && !(now < **exp)) return Fail(kTokenExpired);
  if (*nbf && now < **nbf) return Fail(kInvalidToken);
  claims.UserID = *userId;
  claims.Username = std::move(*username);
  claims.Role = std::move(*role);
  claims.ExpiresAt = *exp;
  claims.NotBefore = *nbf;
  claims.IssuedAt = *iat;
  return claims;
}

}  // namespace tidewell::auth
