#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::unicode {
namespace {

// Every White_Space character in UTF-8.
const std::vector<std::string> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

TEST(WhiteSpaceTest, EveryWhiteSpaceCharacterAtEitherEnd) {
  for (const auto& space : kSpaces) {
    EXPECT_EQ(WhiteSpaceAtStart(space + "x"), space.size()) << testing::PrintToString(space);
    EXPECT_EQ(WhiteSpaceAtEnd("x" + space), space.size()) << testing::PrintToString(space);
    EXPECT_EQ(TrimWhiteSpace(space + "a" + space + "b" + space), "a" + space + "b");
  }
}

TEST(WhiteSpaceTest, LookalikesAndBrokenBytesAreNotWhiteSpace) {
  const std::vector<std::string> others = {
      "",
      "x",
      "\x1C",  // ASCII separators: not White_Space
      "\x1F",
      "\xE2\x80\x8B",  // U+200B ZERO WIDTH SPACE
      "\xE1\xA0\x8E",  // U+180E MONGOLIAN VOWEL SEPARATOR
      "\xEF\xBB\xBF",  // U+FEFF BYTE ORDER MARK
      "\xE2\x80\xAE",  // U+202E, beside U+202F
      "\xC2",          // cut short
      "\xE2\x80",
      "\x85",      // a continuation byte alone
      "\xC0\xA0",  // an overlong blank
  };
  for (const auto& other : others) {
    EXPECT_EQ(WhiteSpaceAtStart(other), 0u) << testing::PrintToString(other);
    EXPECT_EQ(WhiteSpaceAtEnd(other), 0u) << testing::PrintToString(other);
    EXPECT_EQ(TrimWhiteSpace(other), other) << testing::PrintToString(other);
  }
}

TEST(WhiteSpaceTest, TrimsRunsOfMixedWhiteSpace) {
  EXPECT_EQ(TrimWhiteSpace(" \t\xE3\x80\x80\xC2\xA0*.log\r\n\xE2\x80\xA9 "), "*.log");
  EXPECT_EQ(TrimWhiteSpace(" \t\r\n"), "");
  // A broken sequence stops the trim where it starts.
  EXPECT_EQ(TrimWhiteSpace(" \xC2 x \xE2\x80"), "\xC2 x \xE2\x80");
}

}  // namespace
}  // namespace tidewell::unicode
