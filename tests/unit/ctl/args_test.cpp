#include "ctl/args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::ctl {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const std::vector<OptionSpec> kSpecs = {{"json"}, {"n", true}, {"data-dir", true}};

Result<ParsedArgs> Parse(std::vector<std::string> words, Positional mode = Positional::kMixed) {
  return ParseArgs(words, kSpecs, mode);
}

TEST(ParseArgsTest, OptionsMayFollowArgumentsInEitherSpelling) {
  auto parsed = Parse({"*/5 * * * *", "--json", "-n", "3", "docs", "--data-dir=/srv/tw"});
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_THAT(parsed->positional, ElementsAre("*/5 * * * *", "docs"));
  EXPECT_THAT(parsed->options,
              ElementsAre(Pair("data-dir", "/srv/tw"), Pair("json", ""), Pair("n", "3")));
  EXPECT_FALSE(parsed->help);
}

TEST(ParseArgsTest, StopAtKeepsEverythingFromTheFirstArgumentOn) {
  auto parsed = Parse({"-data-dir", "/d", "schedule", "list", "-json"}, Positional::kStopAt);
  ASSERT_TRUE(parsed);
  EXPECT_THAT(parsed->positional, ElementsAre("schedule", "list", "-json"));
  EXPECT_THAT(parsed->options, ElementsAre(Pair("data-dir", "/d")));
}

TEST(ParseArgsTest, DoubleDashEndsOptionsAndDashAloneIsAnArgument) {
  auto parsed = Parse({"-json", "--", "-n", "-"});
  ASSERT_TRUE(parsed);
  EXPECT_THAT(parsed->positional, ElementsAre("-n", "-"));
  auto dash = Parse({"-", "-json"});
  ASSERT_TRUE(dash);
  EXPECT_THAT(dash->positional, ElementsAre("-"));
}

TEST(ParseArgsTest, HelpInAnySpelling) {
  for (const char* word : {"-h", "-help", "--help", "--h"}) {
    auto parsed = Parse({"x", word});
    ASSERT_TRUE(parsed) << word;
    EXPECT_TRUE(parsed->help) << word;
  }
}

TEST(ParseArgsTest, ProblemsNameTheOption) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-bogus"}, "unknown option: -bogus"},
      {{"--=x"}, "unknown option: -"},
      {{"-n"}, "option -n needs a value"},
      {{"-json=true"}, "-json takes no value"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.words);
    ASSERT_FALSE(parsed) << c.words[0];
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(ParseArgsTest, ValueMayLookLikeAnOptionAndLastRepeatWins) {
  auto parsed = Parse({"-n", "-json", "-n=7"});
  ASSERT_TRUE(parsed);
  EXPECT_THAT(parsed->options, ElementsAre(Pair("n", "7")));
  EXPECT_TRUE(parsed->positional.empty());
}

}  // namespace
}  // namespace tidewell::ctl
