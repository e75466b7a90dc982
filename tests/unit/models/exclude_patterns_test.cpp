/*
 * Checks how ExcludePatternsList turns stored text into a list: it cuts at line feeds, trims
 * Unicode white space from both ends of each line and drops lines left empty. Patterns puts the
 * text into a fresh SyncPair, and the table compares the whole list, order included.
 */
#include <gtest/gtest.h>

#include "models/syncpair.h"

namespace tidewell::models {
namespace {

std::vector<std::string> Patterns(std::string text) {
  SyncPair p;
  p.ExcludePatterns = std::move(text);
  return p.ExcludePatternsList();
}

TEST(ExcludePatternsListTest, SplitsLinesAndTrimsUnicodeWhiteSpace) {
  using List = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string text;
    List want;
  };
  // The later rows depend on UTF-8 bytes. U+00A0 is C2 A0, so a lone A0 is invalid and must stay.
  // C0 A0 would decode to a blank if overlong forms were taken, so it must stay too. In the last
  // row only the blank goes, not the continuation bytes before it.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one pattern", "*.tmp", {"*.tmp"}},
      {"blank lines and CRLF", "*.tmp\n\n  cache/  \r\n", {"*.tmp", "cache/"}},
      {"only blanks and line feeds", "  \n \n\n   ", {}},
      {"tabs, vertical tab, form feed", "\t\v\fa\t\v\f", {"a"}},
      {"inner blanks stay", "  my file.txt ", {"my file.txt"}},
      {"no trailing line feed", "a\nb", {"a", "b"}},
      {"NEL and no-break space", "\u0085\u00a0x\u00a0\u0085", {"x"}},
      {"ogham space, en quad, hair space", "\u1680\u2000\u200ax\u200a", {"x"}},
      {"line and paragraph separators", "\u2028x\u2029", {"x"}},
      {"narrow nbsp, math space, ideographic", "\u202f\u205f\u3000x\u3000", {"x"}},
      {"only Unicode white space", "\u3000\u00a0\n\u2003", {}},
      {"zero-width space is not white space", "\u200bx\u200b", {"\u200bx\u200b"}},
      {"byte order mark is not white space", "\ufeffx", {"\ufeffx"}},
      {"non-ASCII pattern kept whole", "  café/\u00e9  ", {"café/\u00e9"}},
      {"lone 0x85 byte is not NEL", "\x85x\x85", {"\x85x\x85"}},
      {"lone 0xA0 byte is not no-break space", "\xa0x\xa0", {"\xa0x\xa0"}},
      {"truncated sequence at the end", "x \xe3\x80", {"x \xe3\x80"}},
      {"overlong blank is not a blank", "\xc0\xa0x\xc0\xa0", {"\xc0\xa0x\xc0\xa0"}},
      {"invalid bytes stop trimming", " \xff \n", {"\xff"}},
      {"continuation bytes before a blank", "x\x80\x80 ", {"x\x80\x80"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Patterns(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tidewell::models
