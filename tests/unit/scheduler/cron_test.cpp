/*
 * Checks how cron text is parsed, how a moment is matched and how the next run is found. Tables of
 * fixed cases go through ParseCron first, and the parsed expression is then compared by its lists
 * or handed to Matches or NextRun. A randomised test draws expressions and starting moments from a
 * seeded generator and compares NextRun with the two slow searches of cron_reference.h. Those
 * searches read the calendar through gmtime_r, so a mistake in the tested calendar code is not
 * repeated in the expected answer.
 */
#include "scheduler/cron.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/db_time.h"
#include "unit/scheduler/cron_reference.h"

namespace tidewell::scheduler {
namespace {

using List = std::vector<int64_t>;
using tidewell::testing::At;

// Both ends are included: Span(0, 59) holds 60 values and Span(1, 12) holds 12.
List Span(int64_t from, int64_t to) {
  List out(static_cast<size_t>(to - from + 1));
  std::iota(out.begin(), out.end(), from);
  return out;
}

// The defaults let a case name only the fields it restricts.
struct ParseCase {
  std::string expr;
  // The expected lists; an absent one must hold its field's every value.
  std::optional<List> minute = std::nullopt, hour = std::nullopt, dayOfMonth = std::nullopt,
                      month = std::nullopt, dayOfWeek = std::nullopt;
};

TEST(ParseCron, BuildsTheListsTheTextSelects) {
  const std::vector<ParseCase> cases = {
      {.expr = "* * * * *"},
      {.expr = "*/15 * * * *", .minute = List{0, 15, 30, 45}},
      {.expr = "5/15 * * * *", .minute = List{5}},
      {.expr = "10-20/5 * * * *", .minute = List{10, 15, 20}},
      {.expr = "1,1,2 * * * *", .minute = List{1, 1, 2}},
      {.expr = "30-10 * * * *", .minute = List{}},
      {.expr = "0-99 * * * *", .minute = Span(0, 59)},
      {.expr = "5,3-4,*/30 * * * *", .minute = List{5, 3, 4, 0, 30}},
      {.expr = "+7 * * * *", .minute = List{7}},
      // Range ends and step bases that are not numbers count as 0.
      {.expr = "x-3 * * * *", .minute = List{0, 1, 2, 3}},
      {.expr = "x/15 * * * *", .minute = List{0}},
      {.expr = "-2,5 * * * *", .minute = List{0, 1, 2, 5}},
      {.expr = "-99999999999999999999 * * * *", .minute = Span(0, 59)},
      // Generated values outside the bounds are left out.
      {.expr = "50-70/5 * * * *", .minute = List{50, 55}},
      {.expr = "70/1 * * * *", .minute = List{}},
      {.expr = "0 0 0-10/3 * *", .minute = List{0}, .hour = List{0}, .dayOfMonth = List{3, 6, 9}},
      {.expr = "0 0 * * 5-9", .minute = List{0}, .hour = List{0}, .dayOfWeek = List{5, 6}},
      // Numbers of any size end with a bounded list.
      {.expr = "0-9223372036854775807 * * * *", .minute = Span(0, 59)},
      {.expr = "0-99999999999999999999 * * * *", .minute = Span(0, 59)},
      {.expr = "50-9223372036854775807/9223372036854775807 * * * *", .minute = List{50}},
      {.expr = "9223372036854775807/1 * * * *", .minute = List{}},
      {.expr = "1-59/9223372036854775807 * * * *", .minute = List{1}},
      {.expr = "  0\t12 \n 1,15 6\r1-5  ",
       .minute = List{0},
       .hour = List{12},
       .dayOfMonth = List{1, 15},
       .month = List{6},
       .dayOfWeek = List{1, 2, 3, 4, 5}},
      // No-break space and ideographic space separate fields too.
      {.expr = "0\u00a00\u30001 1 0",
       .minute = List{0},
       .hour = List{0},
       .dayOfMonth = List{1},
       .month = List{1},
       .dayOfWeek = List{0}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.expr);
    auto expr = ParseCron(c.expr);
    ASSERT_TRUE(expr.has_value()) << expr.error().message();
    // An absent list stands for the full range, so "* * * * *" checks all five fields against
    // every value they allow.
    EXPECT_EQ(expr->Minute, c.minute.value_or(Span(0, 59)));
    EXPECT_EQ(expr->Hour, c.hour.value_or(Span(0, 23)));
    EXPECT_EQ(expr->DayOfMonth, c.dayOfMonth.value_or(Span(1, 31)));
    EXPECT_EQ(expr->Month, c.month.value_or(Span(1, 12)));
    EXPECT_EQ(expr->DayOfWeek, c.dayOfWeek.value_or(Span(0, 6)));
  }
}

// The message is the field's name, a colon and the inner text, except for a wrong number of
// fields, which belongs to no single field.
struct ErrorCase {
  std::string expr;
  std::string message;
  // The field's own error under the prefix; empty when there is no prefix.
  std::string inner;
};

// A plain number outside the bounds is refused, while a range reaching outside them is cut: "60"
// is an error here, but "0-99" parses to 0 through 59 above. A number too large for 64 bits is an
// invalid value; 9223372036854775807 still fits and is reported as out of range.
TEST(ParseCron, RefusesWithTheFirstFailingFieldsError) {
  const std::vector<ErrorCase> cases = {
      {"60 * * * *", "minute: value 60 out of range [0,59]", "value 60 out of range [0,59]"},
      {"0 24 * * *", "hour: value 24 out of range [0,23]", "value 24 out of range [0,23]"},
      {"0 0 0 * *", "day of month: value 0 out of range [1,31]", "value 0 out of range [1,31]"},
      {"0 0 32 * *", "day of month: value 32 out of range [1,31]", "value 32 out of range [1,31]"},
      {"0 0 * 13 *", "month: value 13 out of range [1,12]", "value 13 out of range [1,12]"},
      {"0 0 * 0 *", "month: value 0 out of range [1,12]", "value 0 out of range [1,12]"},
      {"0 0 * * 7", "day of week: value 7 out of range [0,6]", "value 7 out of range [0,6]"},
      {"0 0 * * MON", "day of week: invalid value: MON", "invalid value: MON"},
      {"0 0 * JAN *", "month: invalid value: JAN", "invalid value: JAN"},
      {"*,5 * * * *", "minute: invalid value: *", "invalid value: *"},
      {"1,,2 * * * *", "minute: invalid value: ", "invalid value: "},
      {"5, * * * *", "minute: invalid value: ", "invalid value: "},
      {"? * * * *", "minute: invalid value: ?", "invalid value: ?"},
      {"1-2-3 * * * *", "minute: invalid range: 1-2-3", "invalid range: 1-2-3"},
      {"1-2-3/5 * * * *", "minute: invalid range: 1-2-3", "invalid range: 1-2-3"},
      {"*/5/2 * * * *", "minute: invalid step: */5/2", "invalid step: */5/2"},
      {"*/x * * * *", "minute: invalid step value: x", "invalid step value: x"},
      {"*/ * * * *", "minute: invalid step value: ", "invalid step value: "},
      {"1/1.5 * * * *", "minute: invalid step value: 1.5", "invalid step value: 1.5"},
      {"0 */0 * * *", "hour: step 0 is below 1", "step 0 is below 1"},
      {"0 0 * * 1-5/-2", "day of week: step -2 is below 1", "step -2 is below 1"},
      {"99999999999999999999 * * * *", "minute: invalid value: 99999999999999999999",
       "invalid value: 99999999999999999999"},
      {"9223372036854775807 * * * *", "minute: value 9223372036854775807 out of range [0,59]",
       "value 9223372036854775807 out of range [0,59]"},
      {"*/99999999999999999999 * * * *", "minute: invalid step value: 99999999999999999999",
       "invalid step value: 99999999999999999999"},
      // Only the first failing field is reported.
      {"x y * * *", "minute: invalid value: x", "invalid value: x"},
      {"0 0 * * ", "expected 5 fields, got 4", ""},
      {"0 0 * * * *", "expected 5 fields, got 6", ""},
      {"", "expected 5 fields, got 0", ""},
      {" \t ", "expected 5 fields, got 0", ""},
      {"@daily", "expected 5 fields, got 1", ""},
      // A broken UTF-8 sequence is no white space, nor does it take the
      // blank after it into one.
      {"0\xE2\x80 0 * * *", "minute: invalid value: 0\xE2\x80", "invalid value: 0\xE2\x80"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.expr);
    auto expr = ParseCron(c.expr);
    ASSERT_FALSE(expr.has_value());
    EXPECT_EQ(expr.error().message(), c.message);
    // "invalid value: " with nothing after the blank is not an empty inner text, so "1,,2" still
    // has to carry a cause.
    if (c.inner.empty()) {
      EXPECT_EQ(expr.error().cause(), nullptr);
    } else {
      // Has to stop the case on null, because the next line reads through the pointer.
      ASSERT_NE(expr.error().cause(), nullptr);
      EXPECT_EQ(expr.error().cause()->message(), c.inner);
    }
  }
}

TEST(ParseCron, FieldsUseTheirOwnBounds) {
  auto expr = ParseCron("* * * */2 *");
  ASSERT_TRUE(expr.has_value());
  EXPECT_EQ(expr->Hour, Span(0, 23));
  // The step starts from the month's lower bound of 1 and so gives the odd months; starting from 0
  // would give the even ones.
  EXPECT_EQ(expr->Month, (List{1, 3, 5, 7, 9, 11}));
  // 7 is valid in each of the other four fields, so the refusal shows that the last field is held
  // to its own upper bound of 6.
  auto refused = ParseCron("* * * * 7");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "day of week: value 7 out of range [0,6]");
}

TEST(ParseCron, ListSizeIsBoundedByTheTextNotTheNumbers) {
  std::string field = "0-9223372036854775807";
  // Adds 99 elements to the first one. Each of the 100 selects all 60 minutes and duplicates are
  // kept, hence 6000 values, however large the number in the text is.
  for (int i = 0; i < 99; ++i) field += ",*/1";
  auto expr = ParseCron(field + " * * * *");
  ASSERT_TRUE(expr.has_value());
  EXPECT_EQ(expr->Minute.size(), 100u * 60u);
}

struct MatchCase {
  std::string expr;
  std::string at;
  bool matches;
};

// Seconds and fractions play no part: 10:45:59.999 still matches minute 45. Many cron programs
// accept either day field when both are restricted; here a Friday the 20th does not match "13 *
// 5".
TEST(Matches, AllFiveFieldsMustMatch) {
  const std::vector<MatchCase> cases = {
      {"*/15 * * * *", "2026-03-14 10:45:59.999", true},
      {"*/15 * * * *", "2026-03-14 10:46:00", false},
      {"30 10 * * *", "2026-03-14 10:30:00", true},
      {"30 10 * * *", "2026-03-14 11:30:00", false},
      {"0 0 1 1 *", "2026-01-01 00:00:00", true},
      {"0 0 1 1 *", "2026-02-01 00:00:00", false},
      // Friday the 13th: both day fields must match.
      {"0 0 13 * 5", "2026-02-13 00:00:00", true},
      {"0 0 13 * 5", "2026-04-13 00:00:00", false},  // a Monday
      {"0 0 13 * 5", "2026-02-20 00:00:00", false},  // a Friday, the 20th
      {"0 0 * * 0", "2026-03-15 00:00:00", true},    // a Sunday
      {"0 0 * * 6", "2026-03-14 00:00:00", true},    // a Saturday
      {"0 0 * * 6", "1969-12-27 00:00:00", true},    // before the epoch
      {"59 23 31 12 3", "1969-12-31 23:59:30", true},
      {"30-10 * * * *", "2026-03-14 10:05:00", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.expr + " at " + c.at);
    auto expr = ParseCron(c.expr);
    ASSERT_TRUE(expr.has_value());
    EXPECT_EQ(expr->Matches(At(c.at)), c.matches);
  }
}

// Both times are text in the form that At reads.
struct NextRunCase {
  std::string expr;
  std::string from;
  std::optional<std::string> want;  // nothing: no moment ever matches
};

// The result keeps the seconds and fraction of the start, since the search moves in whole minutes:
// from 10:03:27.5 the next quarter hour is 10:15:27.5, not 10:15:00. That is why a start at
// 23:59:59 gives 00:00:59 on the first of January.
TEST(NextRun, FindsTheFirstLaterMatchOrNothing) {
  const std::vector<NextRunCase> cases = {
      {"*/15 * * * *", "2026-03-14 10:03:27.5", "2026-03-14 10:15:27.5"},
      {"*/15 * * * *", "2026-03-14 10:03:27.123456789", "2026-03-14 10:15:27.123456789"},
      // A matching moment is never its own next run.
      {"* * * * *", "2026-03-14 10:00:00", "2026-03-14 10:01:00"},
      {"30 10 * * *", "2026-03-14 10:30:00", "2026-03-15 10:30:00"},
      {"30 10 * * *", "2026-03-14 10:29:59", "2026-03-14 10:30:59"},
      {"0 0 1 1 *", "2025-12-31 23:59:59", "2026-01-01 00:00:59"},
      {"0 0 13 * 5", "2026-01-01 00:00:00", "2026-02-13 00:00:00"},
      {"0 0 13 * 5", "2026-02-13 00:00:00", "2026-03-13 00:00:00"},
      // 427 days to the next Friday the 13th.
      {"0 0 13 * 5", "2027-08-13 00:00:00", "2028-10-13 00:00:00"},
      {"0 12 * * 1-5", "2026-03-13 12:00:00", "2026-03-16 12:00:00"},
      {"15 9 31 * *", "2026-04-01 00:00:00", "2026-05-31 09:15:00"},
      {"0 0 29 2 *", "2027-03-01 00:00:00", "2028-02-29 00:00:00"},
      // Leap days more than a year ahead.
      {"0 0 29 2 *", "2027-02-28 23:59:30", "2028-02-29 00:00:30"},
      {"0 0 29 2 *", "2025-01-01 08:00:00", "2028-02-29 00:00:00"},
      {"0 0 29 2 *", "2096-02-29 00:00:00", "2104-02-29 00:00:00"},  // 2100 is no leap year
      {"30 6 29 2 1", "2026-01-01 00:00:00", "2044-02-29 06:30:00"},
      // Never.
      {"0 0 30 2 *", "2026-03-14 10:03:27.5", std::nullopt},
      {"0 0 31 2 *", "2026-03-14 10:03:27.5", std::nullopt},
      {"30-10 * * * *", "2026-03-14 10:03:27", std::nullopt},
      {"0 0 * * 7-9", "2026-03-14 10:03:27", std::nullopt},
      {"0 0 31 4,6,9,11 *", "2026-01-01 00:00:00", std::nullopt},
  };
  for (const NextRunCase& c : cases) {
    SCOPED_TRACE(c.expr + " from " + c.from);
    auto expr = ParseCron(c.expr);
    ASSERT_TRUE(expr.has_value());
    const std::optional<Time> got = NextRun(*expr, At(c.from));
    // Once both sides agree on whether there is a run, the expected text can be read whenever a
    // result exists.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(FormatDbTime(*got), FormatDbTime(At(*c.want)));
    }
    // The second opinion covers 146097 days. That is 400 Gregorian years and exactly 20871 weeks,
    // after which dates and weekdays repeat, so finding nothing in that span means there is never
    // a match.
    EXPECT_EQ(got, testing::NextRunByDays(*expr, At(c.from)));
  }
}

// Random expressions in the cron grammar, of three kinds. The plain search
// costs up to a year of minutes per case, so the kinds that wait long are few.
enum class Kind {
  kDaily,   // minute, hour and day of week may be restricted: matches within a week
  kDated,   // plus day of month or month: may wait for months
  kNarrow,  // three to five restricted fields: often never matches in a year
};

// Produces expressions that ParseCron must accept, and moments to search from. All draws share one
// random engine, so adding, removing or reordering a draw changes every later case. A seed repeats
// its sequence with the same standard library; another library may implement the distribution
// differently and give other cases.
class ExprGenerator {
 public:
  explicit ExprGenerator(uint64_t seed) : rng_(seed) {}

  std::string Expr(Kind kind) {
    struct Bounds {
      int64_t lo, hi;
    };
    // In the order of the fields in the text: minute, hour, day of month, month, day of week.
    constexpr Bounds kBounds[5] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};
    std::vector<bool> restricted(5, false);
    if (kind == Kind::kNarrow) {
      // Counts down only when a field not yet chosen comes up. With n = 3 and draws 0, 2, 0, 4 the
      // second 0 is skipped, and fields 0, 2 and 4 end up restricted.
      for (int64_t n = Uniform(3, 5); n > 0;) {
        auto f = static_cast<size_t>(Uniform(0, 4));
        if (!restricted[f]) restricted[f] = (--n, true);
      }
    } else {
      // Day of month and month stay open here, so whichever of the other three are restricted, a
      // match comes within a week.
      for (size_t f : {0, 1, 4}) restricted[f] = Uniform(0, 1) == 1;
      // Exactly one of day of month and month is restricted. Restricting both could ask for a date
      // such as 30 February, which never comes.
      if (kind == Kind::kDated) restricted[static_cast<size_t>(Uniform(2, 3))] = true;
    }
    std::string out;
    for (size_t f = 0; f < 5; ++f) {
      if (f > 0) out += " ";
      // Only the narrow kind gets loose fields, so the other two kinds cannot end up with an empty
      // list.
      out += restricted[f] ? Field(kBounds[f].lo, kBounds[f].hi, kind == Kind::kNarrow) : "*";
    }
    return out;
  }

  Time Moment() {
    // 1901 to 2200, with seconds and nanoseconds.
    int64_t seconds = Uniform(-2'177'452'800, 7'258'118'400);
    // The fraction is added to a whole second, so it moves the moment forward before 1970 too. It
    // also gives NextRun a remainder below the minute to carry into its result.
    return Time(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(Uniform(0, 999'999'999));
  }

 private:
  // Both ends can be drawn, and `lo` must not exceed `hi`.
  int64_t Uniform(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
  }

  // A loose field's ranges may be reversed or lie beyond the bounds, so the
  // field may select nothing; a tidy field always selects something.
  std::string Field(int64_t lo, int64_t hi, bool loose) {
    // One to three elements; they may overlap or repeat, which the parser accepts.
    int n = static_cast<int>(Uniform(1, 3));
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ",";
      out += Element(lo, hi, loose);
    }
    return out;
  }

  // Picks one of five shapes with equal chance: a value, a range, or a step after a star, a range
  // or a value. The lambdas draw only when called, so a shape uses up no random numbers for parts
  // it leaves out.
  std::string Element(int64_t lo, int64_t hi, bool loose) {
    // Stays within the bounds, because the parser refuses a single value outside them and the test
    // would end there.
    auto value = [&] { return std::to_string(Uniform(lo, hi)); };
    // At least 1, since a step of 0 is refused. The largest step exceeds the field's width, for
    // minutes 61, which leaves only the start of the range selected.
    auto step = [&] { return std::to_string(Uniform(1, hi - lo + 2)); };
    auto range = [&] {
      // The ends are drawn independently. For hours this can give "20-3", which is reversed, or
      // "25-27", which lies wholly beyond 23; both parse and select nothing.
      if (loose)
        return std::to_string(Uniform(0, hi + 5)) + "-" + std::to_string(Uniform(0, hi + 5));
      // The start lies within the bounds and the end is not before it, so at least the start is
      // selected, with or without a step. An hour range such as "22-28" selects 22 and 23.
      int64_t start = Uniform(lo, hi);
      return std::to_string(start) + "-" + std::to_string(Uniform(start, hi + 5));
    };
    switch (Uniform(0, 4)) {
      case 0:
        return value();
      case 1:
        return range();
      case 2:
        return "*/" + step();
      case 3:
        return range() + "/" + step();
      default:
        return value() + "/" + step();
    }
  }

  std::mt19937_64 rng_;
};

// The dated and narrow kinds get few cases because each may cost a full year of candidate minutes,
// about half a million. The daily kind finds its match within a week and can afford a thousand.
TEST(NextRun, AgreesWithTheMinuteByMinuteSearch) {
  const std::vector<std::pair<Kind, int>> plan = {
      {Kind::kDaily, 1000}, {Kind::kDated, 30}, {Kind::kNarrow, 12}};
  // A fixed seed, so that a failing case comes up again on the next run.
  ExprGenerator gen(20260314);
  int beyondAYear = 0;
  for (auto [kind, count] : plan) {
    for (int i = 0; i < count; ++i) {
      std::string text = gen.Expr(kind);
      auto expr = ParseCron(text);
      // Everything generated should parse, so a refusal here means that the generator and the
      // parser disagree about the grammar.
      ASSERT_TRUE(expr.has_value()) << text << ": " << expr.error().message();
      Time from = gen.Moment();
      const std::optional<Time> got = NextRun(*expr, from);
      // Covers the 365 days after `from`, the last minute included; an empty result only says that
      // nothing matches in that span.
      const std::optional<Time> withinAYear = testing::NextRunByMinutes(*expr, from);
      if (withinAYear) {
        ASSERT_EQ(got, withinAYear) << text << " from " << FormatDbTime(from);
      } else {
        // Beyond the year the minute-by-minute search is too slow.
        ++beyondAYear;
        ASSERT_EQ(got, testing::NextRunByDays(*expr, from))
            << text << " from " << FormatDbTime(from);
        if (got) {
          // The minute search has ruled out everything up to and including 365 days, so a run
          // found now must lie strictly later.
          ASSERT_GT(*got, from + std::chrono::days(365)) << text;
        }
      }
      // Matching agrees with the C library's calendar at both ends.
      ASSERT_EQ(expr->Matches(from), testing::MatchesByGmtime(*expr, from)) << text;
      if (got) {
        ASSERT_EQ(expr->Matches(*got), testing::MatchesByGmtime(*expr, *got)) << text;
      }
    }
  }
  // Makes sure the sample reaches the branch for distant or missing runs. Without this, a new seed
  // or a changed generator could leave that branch untested while the test still passed.
  EXPECT_GE(beyondAYear, 4);
}

}  // namespace
}  // namespace tidewell::scheduler
