/*
 * Checks the shared base64 encoder and digit lookup against fixed tables, in the standard and the
 * URL alphabet. EncodeUnpadded leaves the last group short, while Encode fills it with = up to a
 * multiple of four. DigitValue goes the other way, from a character to its value.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::base64 {
namespace {

TEST(Base64Test, EncodesWithoutPaddingInEitherAlphabet) {
  struct Case {
    std::string data;
    std::string standard;
    std::string url;
  };
  // One byte worked through: "f" is 0x66, whose bits split into 011001 and 10 filled up with
  // zeros, giving 25 and 32, or "Zg". The zero bytes need an explicit length, since a plain
  // literal would end at the first NUL.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg", "Zg"},
      {"fo", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Digits 62 and 63 are where the alphabets differ.
      {"\xfb\xff", "+/8", "-_8"},
      {"\xff\xff\xff", "////", "____"},
      {std::string("\0\0\0\0", 4), "AAAAAA", "AAAAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeUnpadded(c.data, Alphabet::kStandard), c.standard) << c.standard;
    EXPECT_EQ(EncodeUnpadded(c.data, Alphabet::kUrl), c.url) << c.url;
    // The same data as a byte vector must encode like the string does.
    const std::vector<uint8_t> bytes(c.data.begin(), c.data.end());
    EXPECT_EQ(EncodeUnpadded(bytes, Alphabet::kStandard), c.standard) << c.standard;
  }
}

TEST(Base64Test, PadsToWholeQuanta) {
  struct Case {
    std::string data, standard, url;
  };
  // One byte left over gives two digits and "==", two bytes give three digits and "=". Whole
  // groups of three, and empty input, get no padding.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"\xfb\xff", "+/8=", "-_8="},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.data.begin(), c.data.end());
    EXPECT_EQ(Encode(bytes, Alphabet::kStandard), c.standard) << c.standard;
    EXPECT_EQ(Encode(bytes, Alphabet::kUrl), c.url) << c.url;
  }
}

TEST(Base64Test, DigitValuesFollowTheAlphabet) {
  struct Case {
    char c;
    int standard;
    int url;
  };
  // -1 means not a digit in that alphabet, which includes the padding sign. '\xc3' is negative
  // where char is signed, so a lookup that used it directly as an index would read outside its
  // table.
  const std::vector<Case> cases = {
      {'A', 0, 0},   {'Z', 25, 25}, {'a', 26, 26},  {'z', 51, 51},    {'0', 52, 52},
      {'9', 61, 61}, {'+', 62, -1}, {'/', 63, -1},  {'-', -1, 62},    {'_', -1, 63},
      {'=', -1, -1}, {' ', -1, -1}, {'\0', -1, -1}, {'\xc3', -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigitValue(c.c, Alphabet::kStandard), c.standard) << int(c.c);
    EXPECT_EQ(DigitValue(c.c, Alphabet::kUrl), c.url) << int(c.c);
  }
}

}  // namespace
}  // namespace tidewell::base64
