#include "ctl/cron_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/cron.h"

namespace tidewell::ctl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(CronHintsTest, CommonMistakesGetAdviceAndAWorkingSuggestion) {
  struct Case {
    std::string expr;
    std::string hint;  // a part of the single hint expected
  };
  const std::vector<Case> cases = {
      {"0 3 * * MON", "try '0 3 * * 1'"},
      {"0 3 * * Sun,SAT", "try '0 3 * * 0,6'"},
      {"0 0 1 JAN,jul *", "try '0 0 1 1,7 *'"},
      {"0 0 1 DEC SUN", "try '0 0 1 12 0'"},
      {"0 0 3 * * *", "without the seconds, try '0 3 * * *'"},
      {"30 0 3 * * *", "six fields"},
      {"@daily", "write '0 0 * * *'"},
      {"@WEEKLY", "write '0 0 * * 0'"},
      {"@hourly", "write '0 * * * *'"},
      {"@reboot", "write five fields"},
      {"", "the expression is empty"},
      {"   ", "the expression is empty"},
      {"0 3", "five fields are needed"},
      {"0 0 * * 7", "Sunday is 0"},
      {"0 0 ? * 1", "try '0 0 * * 1'"},
      {"0 0 L * *", "the characters ? L W # are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_FALSE(scheduler::ParseCron(c.expr)) << "the case must be a refused expression";
    const auto hints = CronHints(c.expr);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_THAT(hints[0], HasSubstr(c.hint));
  }
}

// The parser takes these, but reads them differently than they look: a name
// in a range counts as 0 (Sunday), a 7 in a range or as a step base is left
// out. The hints catch them all the same.
TEST(CronHintsTest, ExpressionsTheParserMisreadsGetHintsToo) {
  struct Case {
    std::string expr, hint;
  };
  const std::vector<Case> cases = {
      {"0 3 * * mon-fri", "try '0 3 * * 1-5'"},
      {"0 3 * jan-mar *", "try '0 3 * 1-3 *'"},
      {"0 0 * * 5-7", "Sunday is 0"},
      {"0 0 * * 1,7/2", "Sunday is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_TRUE(scheduler::ParseCron(c.expr));
    const auto hints = CronHints(c.expr);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_THAT(hints[0], HasSubstr(c.hint));
  }
}

TEST(CronHintsTest, SuggestionsAreOfferedOnlyWhenTheParserTakesThem) {
  // MON is replaced, but the minute still fails: no "try".
  const auto hints = CronHints("99 3 * * MON");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_THAT(hints[0], HasSubstr("names are not accepted"));
  EXPECT_THAT(hints[0], ::testing::Not(HasSubstr("try")));
}

TEST(CronHintsTest, MistakesWithoutACommonCauseGetNoHint) {
  for (const char* expr : {"60 * * * *", "x * * * *", "1-2-3 * * * *", "0 0 * * MONDAY",
                           "*/0 * * * *", "0 0 * 1-17 *"}) {
    EXPECT_THAT(CronHints(expr), IsEmpty()) << expr;
  }
}

TEST(CronHintsTest, SeveralMistakesGiveSeveralHints) {
  EXPECT_THAT(CronHints("0 0 ? JAN 7"),
              ElementsAre(HasSubstr("names are not accepted"), HasSubstr("Sunday is 0"),
                          HasSubstr("? L W #")));
}

}  // namespace
}  // namespace tidewell::ctl
