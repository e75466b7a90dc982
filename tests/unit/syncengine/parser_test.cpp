#include "syncengine/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::syncengine {
namespace {

TEST(ParseFinalStatsTest, Cases) {
  struct Case {
    std::string name;
    std::string text;
    RsyncStats want;
  };
  const std::vector<Case> cases = {
      {"no summary", "sending incremental file list\na.txt\n", {}},
      {"empty", "", {}},
      {"summary lines",
       "a.txt\n"
       "sent 1,234 bytes  received 56 bytes  2,580.00 bytes/sec\n"
       "total size is 10,240  speedup is 8.30\n",
       {.SentBytes = 1234, .ReceivedBytes = 56, .TotalSize = 10240}},
      {"files line with breakdown",
       "Number of files: 1,234 (reg: 1,200, dir: 34)\n",
       {.FilesTotal = 1234}},
      {"later line overwrites", "sent 5 bytes\n  sent 7 bytes  \n", {.SentBytes = 7}},
      {"tab and CR are white space",
       "sent\t9\tbytes\r\nreceived 3\rbytes",
       {.SentBytes = 9, .ReceivedBytes = 3}},
      {"number too large gives 0",
       "sent 99999999999999999999 bytes\ntotal size is 12",
       {.TotalSize = 12}},
      {"file count beyond int gives 0", "Number of files: 3,000,000,000", {}},
      {"needs the words", "sent bytes\nNumber of files:  12\ntotal size is", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFinalStats(c.text), c.want) << c.name;
}

TEST(OutputEntryTest, TrailingLineEndsGo) {
  struct Case {
    std::string block;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"one\ntwo\n", "one\ntwo"}, {"progress 10%\r", "progress 10%"},
      {"a\rb\r\n\r\n", "a\rb"},   {"\r\n\r", ""},
      {"no end", "no end"},       {"\nlead", "\nlead"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputEntry(c.block), c.entry);
}

}  // namespace
}  // namespace tidewell::syncengine
