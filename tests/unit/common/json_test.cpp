/*
 * Pins the exact text of both JSON writers: member order and invalid UTF-8 for DumpJson, escaped
 * characters for DumpJsonHtmlSafe.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell {
namespace {

TEST(DumpJsonTest, CompactOrderedAndReplacesInvalidUtf8) {
  Json v;
  v["z"] = 1;
  v["a"] = "x";
  EXPECT_EQ(DumpJson(v), R"({"z":1,"a":"x"})");
  // The byte 0xFF cannot occur in UTF-8, so U+FFFD takes its place and the dump does not fail.
  EXPECT_EQ(DumpJson(Json(std::string("ok\xff"))), "\"ok\xEF\xBF\xBD\"");
}

TEST(DumpJsonHtmlSafeTest, EscapesHtmlSpecials) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},  // other E2 sequences stay
      {"plain", R"("plain")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DumpJsonHtmlSafe(Json(c.in)), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tidewell
