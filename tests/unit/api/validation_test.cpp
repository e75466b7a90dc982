// The machine endpoints' MAC check accepts exactly the texts of a regular
// expression that states the rule independently of the parser it calls.
#include "api/validation.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace tidewell::api {
namespace {

// The check as a regular expression: six pairs of hexadecimal digits, each
// separator a ":" or a "-", nothing around them.
bool MatchesPattern(std::string_view text) {
  static const RE2 pattern("([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}");
  return RE2::FullMatch(text, pattern);
}

// Every text one edit away from `base`: each byte replaced by every byte
// value, removed, or preceded by every byte value; and the base itself.
std::vector<std::string> OneEditAway(const std::string& base) {
  std::vector<std::string> out{base};
  for (size_t at = 0; at <= base.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      if (at < base.size()) {
        std::string replaced = base;
        replaced[at] = c;
        out.push_back(replaced);
      }
      std::string inserted = base;
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), c);
      out.push_back(inserted);
    }
    if (at < base.size()) out.push_back(std::string(base).erase(at, 1));
  }
  return out;
}

TEST(IsValidMACAddress, AgreesWithThePatternOnEveryTextOneEditAway) {
  size_t accepted = 0, refused = 0;
  for (const std::string base : {"0a:1B-2c:3D-4e:5F", "00:11:22:33:44:55", "ff-ff-ff-ff-ff-ff"}) {
    for (const std::string& text : OneEditAway(base)) {
      const bool want = MatchesPattern(text);
      EXPECT_EQ(IsValidMACAddress(text), want) << '"' << text << '"';
      ++(want ? accepted : refused);
    }
  }
  // Both answers occur, so agreement is not an accident of one constant.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 1000u);
}

TEST(IsValidMACAddress, AgreesWithThePatternOnHandPickedTexts) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"AA:BB:CC:DD:EE:FF", true},
      {"aa-bb-cc-dd-ee-ff", true},
      {"00:11-22:33-44:55", true},
      {"", false},
      {"00:11:22:33:44:55\n", false},
      {" 00:11:22:33:44:55", false},
      {"00:11:22:33:44:55:66", false},
      {"001122334455", false},
      {"0011.2233.4455", false},
      {"00::11:22:33:44:55", false},
      {"0:11:22:33:44:555", false},
      {"g0:11:22:33:44:55", false},
      {"00:11:22:33:44:\xEF\xBC\x95\x35", false},  // a full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.text), c.valid) << c.text;
    EXPECT_EQ(IsValidMACAddress(c.text), c.valid) << c.text;
  }
  // A NUL inside is a byte like any other.
  EXPECT_FALSE(IsValidMACAddress(std::string_view("00:11:22:33:44:5\0", 17)));
}

}  // namespace
}  // namespace tidewell::api
