/*
 * Checks JWTManager by issuing and validating tokens at fixed instants, and by feeding it tokens
 * built by hand. MakeToken and HmacSegment sign through OpenSSL directly, so expected signatures
 * do not come from the manager itself. Segments takes tokens apart, which lets tests inspect the
 * JSON or recombine pieces into altered tokens. Refusals are told apart by sentinel: kTokenExpired
 * for a passed exp, kInvalidToken for the other validation failures tried here. The base64url
 * helpers that this rests on get their own test at the end.
 */
#include "auth/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "auth/base64url.h"

namespace tidewell::auth {
namespace {

using namespace std::chrono_literals;
using internal::DecodeBase64Url;
using internal::EncodeBase64Url;

// 2026-07-08 21:42:28.400 UTC
const Time kIssued = Time(1783546948s) + 400ms;
// The same instant as kIssued without its 400 ms, because the time claims in a token hold whole
// seconds.
constexpr int64_t kIssuedSeconds = 1783546948;
constexpr int64_t kDaySeconds = 86400;

// Returns the MAC as an unpadded base64url segment. The buffer has room for the largest digest,
// and len tells how much was written: 32 bytes for SHA-256, 64 for SHA-512.
std::string HmacSegment(const EVP_MD* md, const std::string& key, const std::string& input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return EncodeBase64Url(std::string(reinterpret_cast<char*>(mac), len));
}

// A token made from raw header and payload texts, signed as given.
std::string MakeToken(const std::string& header, const std::string& payload, const EVP_MD* md,
                      const std::string& key) {
  // The signature covers the encoded segments and the dot between them, not the raw JSON, so the
  // input must be joined before signing.
  const std::string input = EncodeBase64Url(header) + "." + EncodeBase64Url(payload);
  // A null md leaves the signature empty but keeps the second dot, so the token still has three
  // segments.
  return input + "." + (md != nullptr ? HmacSegment(md, key, input) : "");
}

// Splits at each dot and keeps empty pieces, so n dots give n + 1 segments: "a.b." becomes "a",
// "b" and "".
std::vector<std::string> Segments(const std::string& token) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t dot = token.find('.'); dot != std::string::npos; dot = token.find('.', start)) {
    out.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  out.push_back(token.substr(start));
  return out;
}

TEST(JWT, GeneratedTokenLayout) {
  const JWTManager manager("s3cret", 24);
  auto issued = manager.GenerateAt(kIssued, 7, "alice", "admin");
  ASSERT_TRUE(issued.has_value()) << issued.error().message();
  // The returned expiry keeps the 400 ms, while the exp claim checked below is cut to 1783546948 +
  // 86400 = 1783633348. The token therefore stops validating 400 ms before this time.
  EXPECT_EQ(issued->expiresAt, kIssued + 24h);
  const auto parts = Segments(issued->token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(*DecodeBase64Url(parts[0]), R"({"alg":"HS256","typ":"JWT"})");
  const std::string exp = std::to_string(kIssuedSeconds + kDaySeconds);
  const std::string now = std::to_string(kIssuedSeconds);
  // Compares the whole JSON text, so a change in key order or spacing fails here even if the
  // claims still parse the same.
  EXPECT_EQ(*DecodeBase64Url(parts[1]), R"({"user_id":7,"username":"alice","role":"admin","exp":)" +
                                            exp + R"(,"nbf":)" + now + R"(,"iat":)" + now + "}");
  EXPECT_EQ(parts[2], HmacSegment(EVP_sha256(), "s3cret", parts[0] + "." + parts[1]));

  auto claims = manager.ValidateAt(issued->token, kIssued);
  ASSERT_TRUE(claims.has_value()) << claims.error().message();
  EXPECT_EQ(claims->UserID, 7);
  EXPECT_EQ(claims->Username, "alice");
  EXPECT_EQ(claims->Role, "admin");
  EXPECT_EQ(claims->ExpiresAt, Time(std::chrono::seconds(kIssuedSeconds + kDaySeconds)));
  EXPECT_EQ(claims->NotBefore, Time(std::chrono::seconds(kIssuedSeconds)));
  // Both come from the same whole second of issue, so a token is valid from the moment it is made.
  EXPECT_EQ(claims->IssuedAt, claims->NotBefore);
}

TEST(JWT, LifetimeBoundaries) {
  const JWTManager day("k", 24);
  const auto token = day.GenerateAt(kIssued, 1, "u", "admin")->token;
  // Computed from the truncated second, as the claim is. Using kIssued + 24h would put the
  // boundary cases 400 ms too late.
  const Time exp = Time(std::chrono::seconds(kIssuedSeconds + kDaySeconds));
  struct Case {
    const char* name;
    Time at;
    const Sentinel* error;  // null: accepted
  };
  // The valid range includes nbf and excludes exp, exact to the nanosecond: exp - 1ns passes and
  // exp itself does not. Being too early counts as invalid, not as expired.
  const std::vector<Case> cases = {
      {"at issue", kIssued, nullptr},
      {"23h59m later", kIssued + 23h + 59min, nullptr},
      {"just before exp", exp - 1ns, nullptr},
      {"at exp", exp, &kTokenExpired},
      {"an hour after", exp + 1h, &kTokenExpired},
      {"before nbf", Time(std::chrono::seconds(kIssuedSeconds)) - 1ns, &kInvalidToken},
  };
  for (const auto& c : cases) {
    auto claims = day.ValidateAt(token, c.at);
    if (c.error == nullptr) {
      EXPECT_TRUE(claims.has_value()) << c.name;
    } else {
      ASSERT_FALSE(claims.has_value()) << c.name;
      EXPECT_TRUE(claims.error().is(*c.error)) << c.name;
      // The text must equal the sentinel's own, so the manager may not wrap these errors in
      // further context.
      EXPECT_EQ(claims.error().message(), c.error->text) << c.name;
    }
  }

  // Absurd lifetimes neither wrap round into the past nor overflow.
  for (int hours : {10'000'000, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(hours);
    const JWTManager forever("k", hours);
    auto issued = forever.GenerateAt(kIssued, 1, "u", "admin");
    ASSERT_TRUE(issued.has_value());
    // Only a lower bound of 100 years of 365 days is asked for, which leaves the manager free to
    // cap the expiry where it likes.
    EXPECT_GT(issued->expiresAt, kIssued + 24h * 365 * 100);
    EXPECT_TRUE(forever.ValidateAt(issued->token, kIssued + 24h * 365 * 50).has_value());
  }
  // The opposite extreme must not wrap round into the future. Signing still succeeds, but the
  // token is expired at its own moment of issue.
  const JWTManager negative("k", std::numeric_limits<int>::min());
  auto expired = negative.GenerateAt(kIssued, 1, "u", "admin");
  ASSERT_TRUE(expired.has_value());
  EXPECT_TRUE(negative.ValidateAt(expired->token, kIssued).error().is(kTokenExpired));

  // With no lifetime, exp is the second of issue. Validate reads the clock after Generate did, so
  // the time is already at or past exp, and reaching exp is enough to expire.
  const JWTManager zero("k", 0);
  auto fresh = zero.Generate(1, "u", "admin");
  ASSERT_TRUE(fresh.has_value());
  auto claims = zero.Validate(fresh->token);
  ASSERT_FALSE(claims.has_value());
  EXPECT_TRUE(claims.error().is(kTokenExpired));
}

TEST(JWT, AlgorithmsAndTampering) {
  const std::string key = "k3y";
  const JWTManager manager(key, 1);
  // Carries no time claims, so the cases that use it depend only on the header, the signature and
  // the token's shape.
  const std::string payload = R"({"user_id":3,"username":"bob","role":"user"})";
  const std::string good = manager.GenerateAt(kIssued, 3, "bob", "user")->token;
  const auto parts = Segments(good);
  // Well-formed claims with a different user and role. Joined below to the signature of the good
  // token, they must fail on the signature, not on parsing.
  const std::string forgedPayload =
      EncodeBase64Url(R"({"user_id":1,"username":"bob","role":"admin"})");
  struct Case {
    const char* name;
    std::string token;
    const Sentinel* error;  // null: accepted
  };
  // Most tokens here carry a correct signature, so a refusal must come from the rule that the case
  // names. The altered signature drops its first character and gains an A: it keeps its 43
  // characters and still decodes, but to other bytes. Among the times, 1e10 shows that a float is
  // read as seconds, and 18446744073709551615, which is 2^64 - 1 and too big for int64_t, must
  // count as far future, not wrap to a negative time. Keep HS512 at index 2, which is read again
  // below.
  const std::vector<Case> cases = {
      {"HS256", MakeToken(R"({"alg":"HS256","typ":"JWT"})", payload, EVP_sha256(), key), nullptr},
      {"HS384", MakeToken(R"({"alg":"HS384","typ":"JWT"})", payload, EVP_sha384(), key), nullptr},
      {"HS512", MakeToken(R"({"alg":"HS512","typ":"JWT"})", payload, EVP_sha512(), key), nullptr},
      {"alg none", MakeToken(R"({"alg":"none","typ":"JWT"})", payload, nullptr, key),
       &kInvalidToken},
      {"RS256 header over an HMAC", MakeToken(R"({"alg":"RS256"})", payload, EVP_sha256(), key),
       &kInvalidToken},
      {"header says HS512, signed HS256",
       MakeToken(R"({"alg":"HS512"})", payload, EVP_sha256(), key), &kInvalidToken},
      {"header says HS256, signed HS512",
       MakeToken(R"({"alg":"HS256"})", payload, EVP_sha512(), key), &kInvalidToken},
      {"signed, but longer than the token limit",
       MakeToken(R"({"alg":"HS256"})",
                 R"({"user_id":3,"username":")" + std::string(kMaxTokenBytes, 'b') + R"("})",
                 EVP_sha256(), key),
       &kInvalidToken},
      {"no alg", MakeToken(R"({"typ":"JWT"})", payload, EVP_sha256(), key), &kInvalidToken},
      {"alg not a string", MakeToken(R"({"alg":256})", payload, EVP_sha256(), key), &kInvalidToken},
      {"other secret", MakeToken(R"({"alg":"HS256"})", payload, EVP_sha256(), "other"),
       &kInvalidToken},
      {"tampered payload", parts[0] + "." + forgedPayload + "." + parts[2], &kInvalidToken},
      {"tampered signature", parts[0] + "." + parts[1] + "." + parts[2].substr(1) + "A",
       &kInvalidToken},
      {"signature dropped", parts[0] + "." + parts[1] + ".", &kInvalidToken},
      {"padding added", good + "=", &kInvalidToken},
      {"two segments", parts[0] + "." + parts[1], &kInvalidToken},
      {"four segments", good + ".x", &kInvalidToken},
      {"empty", "", &kInvalidToken},
      {"header not JSON", MakeToken("{alg", payload, EVP_sha256(), key), &kInvalidToken},
      {"payload an array", MakeToken(R"({"alg":"HS256"})", "[1]", EVP_sha256(), key),
       &kInvalidToken},
      {"user_id a string", MakeToken(R"({"alg":"HS256"})", R"({"user_id":"3"})", EVP_sha256(), key),
       &kInvalidToken},
      {"user_id a fraction",
       MakeToken(R"({"alg":"HS256"})", R"({"user_id":3.5})", EVP_sha256(), key), &kInvalidToken},
      {"role a number", MakeToken(R"({"alg":"HS256"})", R"({"role":1})", EVP_sha256(), key),
       &kInvalidToken},
      {"iss a number", MakeToken(R"({"alg":"HS256"})", R"({"iss":5})", EVP_sha256(), key),
       &kInvalidToken},
      {"sub a number", MakeToken(R"({"alg":"HS256"})", R"({"sub":5})", EVP_sha256(), key),
       &kInvalidToken},
      {"jti a number", MakeToken(R"({"alg":"HS256"})", R"({"jti":5})", EVP_sha256(), key),
       &kInvalidToken},
      {"aud a number", MakeToken(R"({"alg":"HS256"})", R"({"aud":5})", EVP_sha256(), key),
       &kInvalidToken},
      {"aud a list holding a number",
       MakeToken(R"({"alg":"HS256"})", R"({"aud":["a",5]})", EVP_sha256(), key), &kInvalidToken},
      {"registered claims of their types",
       MakeToken(R"({"alg":"HS256"})",
                 R"({"iss":"i","sub":"s","jti":"j","aud":["a","b"],"user_id":1})", EVP_sha256(),
                 key),
       nullptr},
      {"aud a single text", MakeToken(R"({"alg":"HS256"})", R"({"aud":"a"})", EVP_sha256(), key),
       nullptr},
      {"exp a string", MakeToken(R"({"alg":"HS256"})", R"({"exp":"1"})", EVP_sha256(), key),
       &kInvalidToken},
      {"exp in the past", MakeToken(R"({"alg":"HS256"})", R"({"exp":1000})", EVP_sha256(), key),
       &kTokenExpired},
      {"exp written as a float",
       MakeToken(R"({"alg":"HS256"})", R"({"exp":1e10})", EVP_sha256(), key), nullptr},
      {"huge exp",
       MakeToken(R"({"alg":"HS256"})", R"({"exp":18446744073709551615})", EVP_sha256(), key),
       nullptr},
      {"nbf in the future",
       MakeToken(R"({"alg":"HS256"})", R"({"nbf":9999999999})", EVP_sha256(), key), &kInvalidToken},
      {"no times at all", MakeToken(R"({"alg":"HS256"})", R"({"user_id":1})", EVP_sha256(), key),
       nullptr},
  };
  for (const auto& c : cases) {
    auto claims = manager.ValidateAt(c.token, kIssued);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds claims.
      EXPECT_TRUE(claims.has_value()) << c.name << ": " << claims.error().message();
    } else {
      ASSERT_FALSE(claims.has_value()) << c.name;
      EXPECT_TRUE(claims.error().is(*c.error)) << c.name << ": " << claims.error().message();
    }
  }
  // Index 2 is the HS512 case. Its claims are looked at here because the loop only checks that
  // tokens are accepted.
  auto hs512 = manager.ValidateAt(cases[2].token, kIssued);
  ASSERT_TRUE(hs512.has_value());
  EXPECT_EQ(hs512->UserID, 3);
  EXPECT_EQ(hs512->Role, "user");
  // An absent exp stays without a value; turned into the epoch instead, it would make the token
  // look long expired.
  EXPECT_FALSE(hs512->ExpiresAt.has_value());
}

TEST(JWT, EmptySecretNeitherSignsNorVerifies) {
  const JWTManager manager("", 1);
  EXPECT_FALSE(manager.Generate(1, "u", "admin").has_value());
  const std::string token =
      MakeToken(R"({"alg":"HS256"})", R"({"user_id":1})", EVP_sha256(), std::string());
  // The token was signed with the very key the manager holds, so a comparison of signatures alone
  // would match. The refusal has to come from a check on the key itself.
  auto claims = manager.ValidateAt(token, kIssued);
  ASSERT_FALSE(claims.has_value());
  EXPECT_TRUE(claims.error().is(kInvalidToken));
}

TEST(Base64Url, RoundTripAndRefusals) {
  // Lengths 0 to 4 cover each remainder modulo 3, and the last text has bytes above 0x7f, which
  // would go wrong if sign-extended as char.
  for (const std::string plain : {"", "f", "fo", "foo", "foob", "\xff\xfe\xfd\xfc"}) {
    EXPECT_EQ(DecodeBase64Url(EncodeBase64Url(plain)), plain);
  }
  // The bits of fb ff split into 62, 63 and 60, which gives "-", "_" and "8"; the first two are
  // where this alphabet departs from the standard one.
  EXPECT_EQ(EncodeBase64Url("\xfb\xff"), "-_8");
  // Refused are padding, a lone digit (6 bits cannot fill a byte), the standard alphabet's + and
  // /, and a blank inside the text.
  for (const char* bad : {"Zg==", "Z", "Zm9v+", "Zm/v", "Zm 9"}) {
    EXPECT_FALSE(DecodeBase64Url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tidewell::auth
