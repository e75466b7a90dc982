/*
 * Tries DigitValue on all 256 char values and Encode on all 256 byte values; the digit test stands
 * on its own, and the encoding test then uses DigitValue to decode what Encode wrote.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::hex {
namespace {

TEST(HexTest, DigitsOfEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(DigitValue(digits[i]), i) << digits[i];
    EXPECT_EQ(DigitValue(upper[i]), i) << upper[i];
  }
  int refused = 0;
  // Counting refusals over the whole range shows that nothing beyond the 22 digits gets a value,
  // negative chars included.
  for (int c = -128; c < 128; ++c) {
    if (DigitValue(static_cast<char>(c)) < 0) ++refused;
  }
  EXPECT_EQ(refused, 256 - 22);  // 10 digits, 6 letters in two cases
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(DigitValue(c), -1) << c;
}

TEST(HexTest, EncodesEveryByteAsTwoLowerCaseDigitsThatDecodeBack) {
  EXPECT_EQ(Encode(nullptr, 0), "");
  const unsigned char some[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(Encode(some, sizeof some), "000fa5ff");
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  const std::string text = Encode(all, sizeof all);
  ASSERT_EQ(text.size(), 512u);
  for (int i = 0; i < 256; ++i) {
    // High digit first: byte 0xa5 is written "a5" and read back as 10 * 16 + 5 = 165.
    EXPECT_EQ(DigitValue(text[2 * i]) * 16 + DigitValue(text[2 * i + 1]), i) << i;
  }
}

}  // namespace
}  // namespace tidewell::hex
