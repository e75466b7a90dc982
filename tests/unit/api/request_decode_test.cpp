// Path ids and request bodies: the pure readers, and the id and gate checks
// of every inventory route over the wire.
#include "api/request_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "unit/api/inventory_fixture.h"

namespace tidewell::api {
namespace {

// ParseID must give the number in each row, and nullopt stands for a refused text. Both ends of
// the int64_t range are accepted and one step past either end is refused, so an overflow is an
// error and not a wrapped or clamped id. One leading sign and leading zeros are accepted: "007"
// gives 7 and "+5" gives 5.
TEST(ParseIDTest, AcceptsOnlyDecimal64BitIntegers) {
  struct Case {
    std::string text;
    std::optional<int64_t> id;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"1", 1},
      {"007", 7},
      {"+5", 5},
      {"-3", -3},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"-0x1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"1_000", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
  };
  for (const auto& c : cases) {
    // The quotes in the message make a leading or trailing space visible when " 1" or "1 " fails.
    EXPECT_EQ(ParseID(c.text), c.id) << "'" << c.text << "'";
  }
}

// Valid JSON of another kind is refused as well as broken JSON, and so is anything but white space
// after the object. The last body has the byte FF inside a string, which can't occur in UTF-8.
TEST(JsonObjectReaderTest, RefusesEverythingButOneObject) {
  for (const char* body :
       {"", " ", "null", "[]", "\"x\"", "1", "true", "{", "{} {}", "{}x", "{\"a\":\"\xFF\"}"}) {
    EXPECT_FALSE(JsonObjectReader::Parse(body)) << "'" << body << "'";
  }
  EXPECT_TRUE(JsonObjectReader::Parse(" {} \n"));
}

// `depth` nested arrays around an object of `members` members.
std::string Shaped(int depth, size_t members) {
  // The outer object and depth - 1 arrays enclose the inner object: Shaped(2, 1) gives
  // {"wrap":[{"k0":0}]}. The depth must be at least 1, because depth - 1 is used as a string
  // length.
  std::string body = R"({"wrap":)" + std::string(depth - 1, '[') + "{";
  for (size_t i = 0; i < members; ++i) {
    if (i > 0) body += ',';
    // The number in the name keeps the names distinct, so the object really holds as many members
    // as asked for.
    body += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return body + "}" + std::string(depth - 1, ']') + "}";
}

// Each limit is tested on both sides of its edge. The inner object adds a level to its depth
// enclosing containers, so kMaxBodyDepth - 1 is the largest depth expected to pass. For members
// the edge is kMaxBodyMembers itself, and one more is refused.
TEST(ParseBodyJsonTest, RefusesBodiesDeeperOrWiderThanTheLimits) {
  struct Case {
    int depth;  // of the innermost object, the outer one counting 1
    size_t members;
    bool ok;
  };
  for (const Case& c :
       {Case{kMaxBodyDepth - 1, 3, true}, Case{kMaxBodyDepth, 3, false}, Case{500, 1, false},
        Case{2, kMaxBodyMembers, true}, Case{2, kMaxBodyMembers + 1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.depth << " deep, " << c.members << " members");
    const std::string body = Shaped(c.depth, c.members);
    EXPECT_EQ(ParseBodyJson(body).has_value(), c.ok);
    // The object reader must hold to the same limits as the plain parser, so both get the same
    // text and the same expectation.
    EXPECT_EQ(JsonObjectReader::Parse(body).has_value(), c.ok);
  }
  // Many objects of many members each stay within the limits.
  std::string many = "[";
  // The inner objects hold 50 times kMaxBodyMembers members between them, so this passes only if
  // members are counted per object and not over the whole body.
  for (int i = 0; i < 50; ++i) many += (i ? "," : "") + Shaped(2, kMaxBodyMembers);
  auto parsed = ParseBodyJson(many + "]");
  ASSERT_TRUE(parsed);
  // An array at the top level is fine for ParseBodyJson, though JsonObjectReader::Parse refuses
  // one.
  EXPECT_EQ(parsed->size(), 50u);
  EXPECT_FALSE(ParseBodyJson("{\"a\":1} trailing"));
}

// The plain getters turn an absent value into a zero value, while the Opt getters give nullopt, so
// a caller who must tell "absent" from "zero" needs the latter.
TEST(JsonObjectReaderTest, ReadsMembersByTheDecodingRules) {
  auto r = JsonObjectReader::Parse(
      R"({"s":"text","b":true,"i":-12,"big":9223372036854775807,"n":null,"o":"x","extra":[1]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->String("s"), "text");
  EXPECT_EQ(r->Bool("b"), true);
  EXPECT_EQ(r->Int64("i"), -12);
  EXPECT_EQ(r->Int("i"), -12);
  EXPECT_EQ(r->Int64("big"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(r->OptString("o"), "x");
  // Missing and null members are zero.
  EXPECT_EQ(r->String("missing"), "");
  EXPECT_EQ(r->String("n"), "");
  EXPECT_EQ(r->Bool("n"), false);
  EXPECT_EQ(r->Int64("n"), 0);
  EXPECT_EQ(r->OptInt64("n"), std::nullopt);
  EXPECT_EQ(r->OptString("missing"), std::nullopt);
  // Checked after the reads because a getter reports a bad member through ok(). Missing members,
  // nulls and the unread "extra" must leave it true.
  EXPECT_TRUE(r->ok());
}

// A type mismatch doesn't stop Parse; it shows in ok() once the member has been read. A caller
// therefore has to read its members first and test ok() afterwards. 2.0 and 1e2 are refused as
// integers although their values are whole, and the two int rows lie one step outside the 32-bit
// range.
TEST(JsonObjectReaderTest, AWrongTypeMakesTheObjectInvalid) {
  struct Case {
    std::string name;
    std::string body;
    std::function<void(JsonObjectReader&)> read;
  };
  const std::vector<Case> cases = {
      {"number as string", R"({"v":1})", [](JsonObjectReader& r) { r.String("v"); }},
      {"string as bool", R"({"v":"true"})", [](JsonObjectReader& r) { r.Bool("v"); }},
      {"number as bool", R"({"v":0})", [](JsonObjectReader& r) { r.Bool("v"); }},
      {"fraction as integer", R"({"v":1.5})", [](JsonObjectReader& r) { r.Int64("v"); }},
      {"whole float as integer", R"({"v":2.0})", [](JsonObjectReader& r) { r.Int64("v"); }},
      {"exponent as integer", R"({"v":1e2})", [](JsonObjectReader& r) { r.Int64("v"); }},
      {"beyond int64", R"({"v":9223372036854775808})", [](JsonObjectReader& r) { r.Int64("v"); }},
      {"beyond int", R"({"v":2147483648})", [](JsonObjectReader& r) { r.Int("v"); }},
      {"below int", R"({"v":-2147483649})", [](JsonObjectReader& r) { r.Int("v"); }},
      {"string as optional integer", R"({"v":"1"})", [](JsonObjectReader& r) { r.OptInt64("v"); }},
      {"object as optional string", R"({"v":{}})", [](JsonObjectReader& r) { r.OptString("v"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = JsonObjectReader::Parse(c.body);
    ASSERT_TRUE(r);
    c.read(*r);
    EXPECT_FALSE(r->ok());
  }
}

}  // namespace
}  // namespace tidewell::api

namespace tidewell::testing {
namespace {

using RoutesTest = InventoryTest;

// Every inventory route that takes an {id}, with a body that would pass.
struct IdRoute {
  std::string method;
  std::string prefix;
  // Follows the id in the path, as in "/api/machines/" + "1" + "/test-wol".
  std::string suffix;
  // Empty for a route that is called without a body; the bad-id test uses this to decide whether
  // to send a wrong one.
  std::string body;
};

// The table is built on the first call and shared by the route tests below, so a route added here
// is covered by each of them.
const std::vector<IdRoute>& IdRoutes() {
  static const std::vector<IdRoute> routes = {
      {"GET", "/api/machines/", "", ""},
      {"PUT", "/api/machines/", "", R"({"name":"n","host":"h","port":22})"},
      {"DELETE", "/api/machines/", "", ""},
      {"POST", "/api/machines/", "/test-wol", ""},
      {"GET", "/api/ssh-keys/", "", ""},
      {"DELETE", "/api/ssh-keys/", "", ""},
      {"GET", "/api/ssh-keys/", "/private", ""},
      {"GET", "/api/sync-pairs/", "", ""},
      {"PUT", "/api/sync-pairs/", "",
       R"({"name":"n","source_path":"/a","dest_path":"/b","direction":"push"})"},
      {"DELETE", "/api/sync-pairs/", "", ""},
  };
  return routes;
}

// Percent escapes bring in texts that can't stand raw in a request line: "%201" decodes to a space
// and 1, and "%EF%BC%91" to a full-width digit one.
TEST_F(RoutesTest, IdsThatAreNotDecimal64BitIntegersAre400BeforeAnythingElse) {
  // As sent in the request line; the router decodes percent escapes.
  const std::vector<std::string> badIds = {
      "abc",
      "1.5",
      "9223372036854775808",
      "-9223372036854775809",
      "-0x1",
      "0x10",
      "1e3",
      "%201",
      "1%20",
      "+-1",
      "--1",
      "%EF%BC%91",
  };
  for (const auto& route : IdRoutes()) {
    for (const auto& id : badIds) {
      SCOPED_TRACE(route.method + " " + route.prefix + id + route.suffix);
      // An invalid body too: the id is checked first.
      Answer a = Call(route.method, route.prefix + id + route.suffix,
                      std::string_view(route.body.empty() ? "" : "[]"));
      EXPECT_EQ(a.status(), 400);
      // "[]" is JSON but not an object, so a handler that read the body first could answer 400 as
      // well. The message is what proves that the id was checked first.
      EXPECT_EQ(a.raw.body, ErrorBody("invalid id"));
      EXPECT_EQ(a.header("Content-Type"), "application/json");
    }
  }
}

// These ids parse, and no row in the fresh database has them, so the answer must come from the
// lookup. The PUT bodies are valid to keep a body error from hiding the 404.
TEST_F(RoutesTest, ExtremeValidIdsReachTheLookup) {
  for (const auto& route : IdRoutes()) {
    for (const std::string id : {"9223372036854775807", "-1", "0", "+77"}) {
      SCOPED_TRACE(route.method + " " + route.prefix + id + route.suffix);
      Answer a = Call(route.method, route.prefix + id + route.suffix, std::string_view(route.body));
      // Deleting a row that isn't there counts as success, so DELETE answers 204 where the other
      // methods answer 404.
      if (route.method == "DELETE") {
        EXPECT_EQ(a.status(), 204);
      } else {
        EXPECT_EQ(a.status(), 404) << a.raw.body;
      }
    }
  }
}

TEST_F(RoutesTest, EveryInventoryRouteSitsBehindTheGate) {
  std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/machines"},        {"POST", "/api/machines"},  {"GET", "/api/ssh-keys"},
      {"POST", "/api/ssh-keys"},       {"GET", "/api/sync-pairs"}, {"POST", "/api/sync-pairs"},
      {"GET", "/api/settings/pubkey"},
  };
  for (const auto& r : IdRoutes()) routes.emplace_back(r.method, r.prefix + "1" + r.suffix);
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(method + " " + target);
    // The fixture has logged in, but its cookie isn't passed to Fetch, so these requests arrive
    // without a token.
    auto a = Fetch(server_->port(), method, target);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 401);
    EXPECT_EQ(a->body, ErrorBody("unauthorized"));
  }
  // Nothing was created on the way, and the server key was not made.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM machines"), 0);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM ssh_keys"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ssh/id_ed25519"));
}

}  // namespace
}  // namespace tidewell::testing
