/*
 * Drives sign-in, sign-out and the token check over HTTP and compares whole answers: status,
 * headers, cookie text and body. Most tests send requests to the server of the ApiTest fixture
 * through Call; those that need another configuration build a second server on the same database
 * and use Fetch. Tokens pass from one request to the next by cutting them out of Set-Cookie and
 * sending them back as a Cookie header. Where a token must be forged, aged or checked
 * independently, a JWTManager made in the test with the fixture's secret stands beside the server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "auth/jwt.h"
#include "common/json.h"
#include "unit/api/api_fixture.h"

namespace tidewell::api {
namespace {

using testing::ApiTest;
using Headers = testing::Headers;

// Encodes three bytes at a time into four characters of the URL alphabet and adds no "=" padding,
// which is the form JWT segments take. A short last group gives fewer characters: "a" is 0x61, so
// v is 0x610000, the two top groups of six bits are 24 and 16, and the result is "YQ".
std::string Base64Url(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise widen to a negative number and set bits that belong to its neighbours.
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size())
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    // One leftover byte fills two characters and two leftover bytes fill three, so the third and
    // fourth characters depend on how much input the group really had.
    if (i + 1 < data.size()) out.push_back(kAlphabet[(v >> 6) & 63]);
    if (i + 2 < data.size()) out.push_back(kAlphabet[v & 63]);
  }
  return out;
}

// "Thu, 01 Jan 1970 00:00:00 GMT" for a count of seconds since the epoch.
std::string GmtDate(int64_t secs) {
  std::time_t t = secs;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// RFC 3339 in the fixture's zone (UTC+2) with whole seconds.
std::string LocalRfc3339(int64_t secs) {
  // Moving the count by two hours and then formatting it as UTC gives the local clock time without
  // reading the host's time zone. For 0 the result is "1970-01-01T02:00:00+02:00". The shift and
  // the literal offset in the format must change together.
  std::time_t t = secs + 2 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+02:00", &tm);
  return buf;
}

// The cast drops the fraction, which puts clock readings on the same whole seconds as the token's
// claims and the cookie's date.
int64_t Seconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string Login(const std::string& user, const std::string& password) {
  return DumpJson(Json{{"username", user}, {"password", password}});
}

// Errors are JSON text with a final newline, yet are labelled text/plain with nosniff, and all of
// that is compared. The message is pasted in without escaping, so it must not hold quotes or
// backslashes.
void ExpectPlainError(const testing::RawResponse& r, int status, std::string_view message) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, "{\"error\":\"" + std::string(message) + "\"}\n");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ApiTest, LoginSetsTheExactCookieAndAnswersTheUser) {
  // Taken before the request, so that the expiry can be held between this reading plus 24 hours
  // and a second reading made after the answer.
  int64_t before = Seconds(Now());
  auto r =
      Call("POST", "/api/auth/login", {}, Login("admin", std::string(testing::kAdminPassword)));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->Header("Content-Type"), "application/json");

  auto cookies = r->Headers("Set-Cookie");
  // This has to stop the test on a mismatch, because the next line indexes the list.
  ASSERT_EQ(cookies.size(), 1u);
  const std::string& cookie = cookies[0];
  ASSERT_TRUE(cookie.starts_with("tw_token="));
  // 9 is the length of "tw_token=", so the count runs up to the first semicolon: in "tw_token=abc;
  // Path=/" that is found at 12, and 12 - 9 gives the three characters "abc".
  std::string token = cookie.substr(9, cookie.find(';') - 9);
  // A manager of the test's own, given the same secret, shows that the token is verifiable from
  // the secret alone and not just by the server that issued it.
  auth::JWTManager verifier(std::string(testing::kSecret), 24);
  auto claims = verifier.Validate(token);
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->UserID, 1);
  EXPECT_EQ(claims->Username, "admin");
  EXPECT_EQ(claims->Role, "admin");
  ASSERT_TRUE(claims->ExpiresAt);
  int64_t exp = Seconds(*claims->ExpiresAt);
  EXPECT_GE(exp, before + 24 * 3600);
  EXPECT_LE(exp, Seconds(Now()) + 24 * 3600);

  // The expected dates in both the cookie and the body are derived from the token's own exp claim,
  // so the three must name the same second.
  EXPECT_EQ(cookie, "tw_token=" + token + "; Path=/; Expires=" + GmtDate(exp) +
                        "; HttpOnly; SameSite=Strict");
  EXPECT_EQ(r->body,
            "{\"user\":{\"id\":1,\"username\":\"admin\",\"role\":\"admin\"},"
            "\"expires_at\":\"" +
                LocalRfc3339(exp) + "\"}\n");
  EXPECT_EQ(r->body.find(token), std::string::npos) << "the token must not be in the body";

  // Only the name and value go back, as a browser sends them; the attributes after the semicolon
  // never return to the server.
  auto me = Call("GET", "/api/auth/me", {{"Cookie", "tw_token=" + token}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(me->Header("Content-Type"), "application/json");
  EXPECT_EQ(me->body, "{\"user\":{\"id\":1,\"username\":\"admin\",\"role\":\"admin\"}}\n");
}

// Separates bodies that cannot be read as a sign-in (not an object, broken JSON, a member of the
// wrong type), which get 400, from readable ones that name no matching user, which get 401. A null
// or absent member falls in the second group. An unknown name and a wrong password get the same
// answer, and names must match in case and spacing.
TEST_F(ApiTest, LoginFailures) {
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::string pass(testing::kAdminPassword);
  // All rows come from one address, and an address gets 429 after ten failed sign-ins. Nine rows
  // expect 401, so keep their number at ten or below.
  const std::vector<Case> cases = {
      {"", 400, "invalid request"},
      {"[]", 400, "invalid request"},
      {"5", 400, "invalid request"},
      {"\"admin\"", 400, "invalid request"},
      {"{not json", 400, "invalid request"},
      {"{\"username\":5,\"password\":\"x\"}", 400, "invalid request"},
      {"{\"username\":\"admin\",\"password\":true}", 400, "invalid request"},
      {"null", 401, "invalid credentials"},
      {"{}", 401, "invalid credentials"},
      {"{\"username\":\"admin\"}", 401, "invalid credentials"},
      {"{\"username\":\"admin\",\"password\":null}", 401, "invalid credentials"},
      {Login("admin", "wrong"), 401, "invalid credentials"},
      {Login("Admin", pass), 401, "invalid credentials"},
      {Login(" admin", pass), 401, "invalid credentials"},
      {Login("nobody", pass), 401, "invalid credentials"},
      {Login("viewer", pass), 401, "invalid credentials"},
  };
  for (const auto& c : cases) {
    // The request already carries a cookie, and the check below that no Set-Cookie comes back
    // shows that a failed sign-in leaves an existing session alone.
    auto r = Call("POST", "/api/auth/login", {{"Cookie", "tw_token=kept"}}, c.body);
    ASSERT_TRUE(r) << c.body;
    SCOPED_TRACE(c.body);
    ExpectPlainError(*r, c.status, c.message);
    EXPECT_TRUE(r->Headers("Set-Cookie").empty());
  }
}

// Secure appears when two things hold: the peer, here the loopback address, is in the trusted
// list, and the last forwarded value is https. "http, https" therefore counts and "https, http"
// does not, and the same goes for values spread over several fields. Case and surrounding spaces
// make no difference.
TEST_F(ApiTest, TheCookieIsSecureOnlyWhenATrustedProxySaysTheBrowserUsedTls) {
  struct Case {
    std::vector<std::string> trusted;
    std::vector<std::string> forwardedProto;  // one X-Forwarded-Proto field each
    bool secure;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.0/8"}, {"https"}, true},        {{"10.0.0.1", "127.0.0.1"}, {"HTTPS"}, true},
      {{"127.0.0.1"}, {"http, https"}, true},    {{"127.0.0.1"}, {"https", " https "}, true},
      {{"127.0.0.1"}, {"http"}, false},          {{"127.0.0.1"}, {"https, http"}, false},
      {{"127.0.0.1"}, {"https", "http"}, false}, {{"127.0.0.1"}, {}, false},
      {{"10.0.0.0/8"}, {"https"}, false},        {{}, {"https"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.trusted) + " " +
                 ::testing::PrintToString(c.forwardedProto));
    // Each row gets a server built from the changed configuration, while the database stays the
    // fixture's. srv is declared after front, so it is torn down first.
    cfg_.HTTP.TrustedProxies = c.trusted;
    const api::Server front = api::NewServer(cfg_, *db_, nullptr);
    testing::TestServer srv(front.Handler(), http::ServerOptions{});
    Headers headers;
    // Adding one field per entry keeps {"https", "http"} as two separate header lines, which is a
    // different case from one line with a comma.
    for (const auto& v : c.forwardedProto) headers.emplace_back("X-Forwarded-Proto", v);
    auto in = testing::Fetch(srv.port(), "POST", "/api/auth/login", headers,
                             Login("admin", std::string(testing::kAdminPassword)));
    // Sign-out is sent with the same headers because the clearing cookie must follow the same rule
    // as the one that sets the token.
    auto out = testing::Fetch(srv.port(), "POST", "/api/auth/logout", headers);
    ASSERT_TRUE(in && out);
    ASSERT_EQ(in->status, 200);
    for (const auto& cookie :
         {in->Header("Set-Cookie").value_or(""), out->Header("Set-Cookie").value_or("")}) {
      // Matching the end of the text catches both mistakes: a missing "; Secure" when it is
      // wanted, and an extra one after SameSite when it is not.
      EXPECT_TRUE(
          cookie.ends_with("; HttpOnly; SameSite=Strict" + std::string(c.secure ? "; Secure" : "")))
          << cookie;
    }
  }
}

TEST_F(ApiTest, JsonAnswersCarryNoBrowserHeaders) {
  // Every header field of API answers in order, Date aside: the page's
  // browser headers stay off them.
  LogIn();
  struct Case {
    std::string method, target;
    Headers headers;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // The rows copy cookie_ while the table is being built, so LogIn() has to run before it. The
  // first row's length of 25 is the 24 characters of {"error":"unauthorized"} plus the newline.
  const std::vector<Case> cases = {
      {"GET",
       "/api/auth/me",
       {},
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Length", "25"},
        {"Connection", "close"}}},
      {"GET",
       "/api/machines",
       {{"Cookie", cookie_}},
       {{"Content-Type", "application/json"}, {"Content-Length", "3"}, {"Connection", "close"}}},
      {"GET",
       "/api/machines/7",
       {{"Cookie", cookie_}},
       {{"Content-Type", "application/json"}, {"Content-Length", "30"}, {"Connection", "close"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Call(c.method, c.target, c.headers);
    ASSERT_TRUE(r);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : r->headers) {
      // X-Request-Id is left out along with Date. What remains is compared as an ordered list, so
      // an added, lost or moved header fails the test.
      if (h.first != "Date" && h.first != "X-Request-Id") got.push_back(h);
    }
    EXPECT_EQ(got, c.want) << r->body;
  }
}

// The unknown member "remember" must not turn the sign-in into a 400. Only the start of the body
// is compared, because the expiry that follows changes with every run.
TEST_F(ApiTest, ExtraMembersAreIgnoredAndEachUserGetsItsOwnRole) {
  auto r = Call("POST", "/api/auth/login", {},
                "{\"username\":\"viewer\",\"password\":\"viewer pass\",\"remember\":true}");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(
      r->body.starts_with("{\"user\":{\"id\":2,\"username\":\"viewer\",\"role\":\"viewer\"},"))
      << r->body;
}

// Comparing the whole list also proves that exactly one cookie is sent. Its path equals the one
// used at sign-in, which a browser needs in order to replace the stored cookie, and the date in
// the past makes it drop the cookie.
TEST_F(ApiTest, LogoutClearsTheCookieWithoutNeedingOne) {
  auto r = Call("POST", "/api/auth/logout");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(
      r->Headers("Set-Cookie"),
      std::vector<std::string>{
          "tw_token=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict"});
}

// Sign-out only tells the browser to forget the token; nothing is revoked on the server. The
// request without a cookie plays the browser afterwards, and the one with the saved token shows
// that it stays valid.
TEST_F(ApiTest, AfterLogoutTheBrowserIsOutButAReplayedTokenStillWorks) {
  auto login =
      Call("POST", "/api/auth/login", {}, Login("admin", std::string(testing::kAdminPassword)));
  ASSERT_TRUE(login);
  std::string cookie = login->Header("Set-Cookie").value_or("");
  std::string token = cookie.substr(9, cookie.find(';') - 9);
  ASSERT_TRUE(Call("POST", "/api/auth/logout", {{"Cookie", "tw_token=" + token}}));
  auto without = Call("GET", "/api/auth/me");
  ASSERT_TRUE(without);
  ExpectPlainError(*without, 401, "unauthorized");
  auto replay = Call("GET", "/api/auth/me", {{"Cookie", "tw_token=" + token}});
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 200);
}

// The answer comes from the claims signed at sign-in, so a changed role or name shows up only in a
// token issued later.
TEST_F(ApiTest, MeReflectsTheTokenNotTheDatabase) {
  auto login = Call("POST", "/api/auth/login", {}, Login("viewer", "viewer pass"));
  ASSERT_TRUE(login);
  std::string cookie = login->Header("Set-Cookie").value_or("");
  // The update must be known to have worked; if it failed, the old name and role would come back
  // anyway and the test would prove nothing.
  ASSERT_TRUE(db::Exec(*db_, "UPDATE users SET role = 'admin', username = 'renamed' WHERE id = 2"));
  auto me = Call("GET", "/api/auth/me", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->body, "{\"user\":{\"id\":2,\"username\":\"viewer\",\"role\":\"viewer\"}}\n");
}

// Each front door signs and checks with its own secret: a second one made
// later neither takes over the first one's sign-ins nor accepts its tokens.
TEST_F(ApiTest, FrontDoorsKeepTheirOwnTokenManagers) {
  // Only the secret differs; both servers read the same users, so the same password works at each
  // and a refusal can come only from the token.
  config::Config otherCfg = cfg_;
  otherCfg.Auth.JWTSecret = "the other front door's secret";
  const api::Server other = api::NewServer(otherCfg, *db_, nullptr);
  testing::TestServer otherServer(other.Handler(), http::ServerOptions{});
  // Keeps the leading "tw_token=..." pair for use as a Cookie header. A lost answer or an absent
  // header gives an empty string.
  auto cookieOf = [](const std::optional<testing::RawResponse>& login) {
    std::string cookie = login ? login->Header("Set-Cookie").value_or("") : "";
    return cookie.substr(0, cookie.find(';'));
  };

  const std::string ours = cookieOf(
      Call("POST", "/api/auth/login", {}, Login("admin", std::string(testing::kAdminPassword))));
  auto me = Call("GET", "/api/auth/me", {{"Cookie", ours}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200) << me->body;

  const std::string theirs =
      cookieOf(testing::Fetch(otherServer.port(), "POST", "/api/auth/login", {},
                              Login("admin", std::string(testing::kAdminPassword))));
  // With an empty cookie the 401 below would mean "no token" and not "signed with another secret".
  ASSERT_FALSE(theirs.empty());
  auto crossed = Call("GET", "/api/auth/me", {{"Cookie", theirs}});
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed->status, 401);
  // The same token is accepted where it was issued, which shows that the refusal above was due to
  // the secret and not to a broken token.
  auto home = testing::Fetch(otherServer.port(), "GET", "/api/auth/me", {{"Cookie", theirs}});
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200) << home->body;
}

// Each refused row differs from a working request in one respect, and the rows that expect 200
// show that the tokens and the route are otherwise good. Rows on /api/machines check that the gate
// covers that group as well as /api/auth/me.
TEST_F(ApiTest, TheGateRefusesEveryBadToken) {
  auth::JWTManager ours(std::string(testing::kSecret), 24);
  auth::JWTManager foreign("another secret", 24);
  std::string valid = ours.Generate(1, "admin", "admin")->token;
  // Issued 25 hours ago with a lifetime of 24, so it ran out an hour ago although its signature is
  // right.
  std::string expired = ours.GenerateAt(Now() - std::chrono::hours(25), 1, "admin", "admin")->token;
  std::string otherSecret = foreign.Generate(1, "admin", "admin")->token;
  int64_t future = Seconds(Now()) + 3600;
  // The times are all acceptable: exp lies an hour ahead, and nbf and iat lie an hour back (future
  // - 7200). Forged tokens with this payload can thus be refused only for their signature or
  // algorithm.
  std::string payload = DumpJson(Json{{"user_id", 1},
                                      {"username", "admin"},
                                      {"role", "admin"},
                                      {"exp", future},
                                      {"nbf", future - 7200},
                                      {"iat", future - 7200}});
  // The final dot leaves the third segment empty, which is how an unsigned token is written.
  std::string none =
      Base64Url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + Base64Url(payload) + ".";
  // Keeps the header with its dot and the signature with its dot, and swaps what lies between:
  // "H.P.S" becomes "H.", the new payload, ".S". The signature no longer matches, because the new
  // exp is one hour ahead and not 24.
  std::string tampered =
      valid.substr(0, valid.find('.') + 1) + Base64Url(payload) + valid.substr(valid.rfind('.'));

  struct Case {
    std::string name, target;
    Headers headers;
    int status;
  };
  // A valid token counts only in a cookie named tw_token: in an Authorization header, in the query
  // or under another name it is ignored. Of two such cookies the first decides, even when it is
  // bad and the second is good, but it may stand after other cookies or in a later Cookie header.
  const std::vector<Case> cases = {
      {"missing", "/api/auth/me", {}, 401},
      {"empty cookie", "/api/auth/me", {{"Cookie", "tw_token="}}, 401},
      {"expired", "/api/auth/me", {{"Cookie", "tw_token=" + expired}}, 401},
      {"foreign secret", "/api/auth/me", {{"Cookie", "tw_token=" + otherSecret}}, 401},
      {"alg none", "/api/auth/me", {{"Cookie", "tw_token=" + none}}, 401},
      {"tampered payload", "/api/auth/me", {{"Cookie", "tw_token=" + tampered}}, 401},
      {"garbage", "/api/auth/me", {{"Cookie", "tw_token=a.b.c"}}, 401},
      {"bearer only", "/api/auth/me", {{"Authorization", "Bearer " + valid}}, 401},
      {"query only", "/api/auth/me?tw_token=" + valid, {}, 401},
      {"other cookie name", "/api/auth/me", {{"Cookie", "token=" + valid}}, 401},
      {"first cookie wins", "/api/auth/me", {{"Cookie", "tw_token=bad; tw_token=" + valid}}, 401},
      {"valid", "/api/auth/me", {{"Cookie", "tw_token=" + valid}}, 200},
      {"valid among others", "/api/auth/me", {{"Cookie", "a=1; tw_token=" + valid + "; b=2"}}, 200},
      {"valid in second header",
       "/api/auth/me",
       {{"Cookie", "a=1"}, {"Cookie", "tw_token=" + valid}},
       200},
      {"group without token", "/api/machines", {}, 401},
      {"group with expired", "/api/machines", {{"Cookie", "tw_token=" + expired}}, 401},
      {"group with valid", "/api/machines", {{"Cookie", "tw_token=" + valid}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call("GET", c.target, c.headers);
    ASSERT_TRUE(r);
    if (c.status == 401) {
      // Refusals are compared in full, so an expired, a forged and an absent token must be
      // indistinguishable to the client.
      ExpectPlainError(*r, 401, "unauthorized");
    } else {
      EXPECT_EQ(r->status, c.status) << r->body;
    }
  }
}

// The fixture asks this hook for the token lifetime, so the override is all that is needed to run
// a server whose tokens last zero hours.
class ZeroLifetimeTest : public ApiTest {
 protected:
  int ExpiryHours() const override { return 0; }
};

// The expiry equals the moment of sign-in, so the very next request is refused. The test also
// fails if the check ever gains a few seconds of leeway.
TEST_F(ZeroLifetimeTest, LoginWorksButTheTokenIsAlreadyExpired) {
  auto login =
      Call("POST", "/api/auth/login", {}, Login("admin", std::string(testing::kAdminPassword)));
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  std::string cookie = login->Header("Set-Cookie").value_or("");
  auto me = Call("GET", "/api/auth/me", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(me);
  ExpectPlainError(*me, 401, "unauthorized");
}

}  // namespace
}  // namespace tidewell::api
