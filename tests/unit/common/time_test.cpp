/*
 * Checks the conversions between Time and its database and RFC 3339 texts, with exact strings in
 * both directions. FormatDbTime keeps the fraction, while FormatDbTimestamp and FormatRfc3339 stop
 * at the second; these three write UTC, and FormatRfc3339NanoLocal follows the process's time
 * zone. ParseDbTime takes many forms, ParseRfc3339 a narrow one. Expected times come from At and
 * Civil, which do calendar arithmetic without the code under test. A ScopedTimeZone has to stay in
 * scope for the calls it is meant to affect.
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/env.h"

namespace tidewell {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2026-07-08 21:42:28 UTC plus `nanos`.
Time At(int64_t nanos = 0) {
  using namespace std::chrono;
  return Time(sys_days(year(2026) / July / 8) + hours(21) + minutes(42) + seconds(28)) +
         nanoseconds(nanos);
}

// Builds a UTC time from calendar parts without checking them: 30 February 2026 would silently
// become 2 March, so cases have to name real days.
Time Civil(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  using namespace std::chrono;
  // The seconds become a Time before the nanoseconds are added. Added first, they would turn the
  // sum into chrono's 64-bit nanoseconds, which end in the year 2262 and would overflow for 9999.
  return Time(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s)) +
         nanoseconds(ns);
}

TEST(FormatDbTimeTest, FractionWithTrailingZerosDropped) {
  struct Case {
    int64_t nanos;
    std::string want;
  };
  // Zeros are dropped at the end of the fraction and kept at its start: 120'000'000 is .120000000
  // and is written .12, while 1 keeps its eight leading zeros. A fraction of zero takes the point
  // with it.
  const std::vector<Case> cases = {
      {0, "2026-07-08 21:42:28 +0000 UTC"},
      {500'000'000, "2026-07-08 21:42:28.5 +0000 UTC"},
      {120'000'000, "2026-07-08 21:42:28.12 +0000 UTC"},
      {123'456'789, "2026-07-08 21:42:28.123456789 +0000 UTC"},
      {1, "2026-07-08 21:42:28.000000001 +0000 UTC"},
      {10, "2026-07-08 21:42:28.00000001 +0000 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDbTime(At(c.nanos)), c.want);
  }
}

TEST(FormatDbTimeTest, DoesNotDependOnLocalZone) {
  // This zone is 5:45 east of UTC, so a local reading would give 03:27:28 on 9 July.
  testing::ScopedTimeZone tz("XST-05:45");
  EXPECT_EQ(FormatDbTime(At()), "2026-07-08 21:42:28 +0000 UTC");
  // The fraction is cut off, not rounded; rounding would give :29.
  EXPECT_EQ(FormatDbTimestamp(At(999'999'999)), "2026-07-08 21:42:28");
}

// Sentinels written from outside, at both ends of the four-digit years and
// beyond what 64 bits of nanoseconds hold, are read and written back.
TEST(TimeRangeTest, TheWholeRangeOfFourDigitYearsReadsAndWritesBack) {
  struct Case {
    std::string text;
    Time want;
    std::string dbText;
  };
  // Signed 64-bit nanoseconds around 1970 reach from 1677-09-21 00:12:43.1 to 2262-04-11
  // 23:47:16.9. The 1677 case lies just inside that range and the 2262 case just past it; the
  // years 1 and 9999 are far outside.
  const std::vector<Case> cases = {
      {"0001-01-01 00:00:00", kEarliestTime, "0001-01-01 00:00:00 +0000 UTC"},
      {"0001-01-01 00:00:00+00:00", kEarliestTime, "0001-01-01 00:00:00 +0000 UTC"},
      {"1677-09-21 00:12:44", Civil(1677, 9, 21, 0, 12, 44), "1677-09-21 00:12:44 +0000 UTC"},
      {"2262-04-12 00:00:00.5", Civil(2262, 4, 12, 0, 0, 0, 500'000'000),
       "2262-04-12 00:00:00.5 +0000 UTC"},
      {"9999-12-31 00:00:00", Civil(9999, 12, 31), "9999-12-31 00:00:00 +0000 UTC"},
      {"9999-12-31 23:59:59.999999999 +0000 UTC", kLatestTime,
       "9999-12-31 23:59:59.999999999 +0000 UTC"},
  };
  for (const auto& c : cases) {
    auto got = ParseDbTime(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_EQ(FormatDbTime(*got), c.dbText);
    // The first 19 characters are the date and the time to the second, which is the whole
    // timestamp form.
    EXPECT_EQ(FormatDbTimestamp(*got), c.dbText.substr(0, 19));
  }
  EXPECT_EQ(FormatRfc3339(kEarliestTime), "0001-01-01T00:00:00Z");
  // Rounding up here would leave the four-digit years.
  EXPECT_EQ(FormatRfc3339(kLatestTime), "9999-12-31T23:59:59Z");
  // Durations of 128 bits have no stream output, so no EXPECT_EQ here.
  EXPECT_TRUE(kLatestTime - kEarliestTime + nanoseconds(1) ==
              std::chrono::sys_days(std::chrono::year(10000) / 1 / 1) -
                  std::chrono::sys_days(std::chrono::year(1) / 1 / 1));
}

TEST(FormatDbTimestampTest, WholeSecondsOnly) {
  EXPECT_EQ(FormatDbTimestamp(At(500'000'000)), "2026-07-08 21:42:28");
  EXPECT_EQ(FormatDbTimestamp(Civil(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
}

TEST(ParseDbTimeTest, AcceptedForms) {
  struct Case {
    std::string text;
    Time want;
  };
  // An offset is subtracted from the written clock: 23:42:28 +0200 and 16:42:28 -0500 are both
  // 21:42:28 UTC, and 18:12:28.5-03:30 is 21:42:28.5. Text without an offset is taken as UTC. A
  // final Z may even follow a numeric offset.
  const std::vector<Case> cases = {
      // The program's own parameter form, zone written as letters.
      {"2026-07-08 21:42:28 +0000 UTC", At()},
      {"2026-07-08 21:42:28.5 +0000 UTC", At(500'000'000)},
      {"2026-07-08 21:42:28.123456789 +0000 UTC", At(123'456'789)},
      {"2026-07-08 23:42:28 +0200 CEST", At()},
      {"2026-07-08 16:42:28 -0500 est", At()},
      // What the database writes itself.
      {"2026-07-08 21:42:28", At()},
      {"2026-07-08T21:42:28", At()},
      {"2026-07-08 21:42:28.25", At(250'000'000)},
      {"2026-07-08T21:42:28.000000001", At(1)},
      {"2026-07-08 21:42:28Z", At()},
      {"2026-07-08T21:42:28.5Z", At(500'000'000)},
      // With an offset written +hh:mm.
      {"2026-07-08 23:42:28+02:00", At()},
      {"2026-07-08T18:12:28.5-03:30", At(500'000'000)},
      {"2026-07-08T21:42:28+00:00Z", At()},
      // Hours and minutes only, and the date alone: UTC.
      {"2026-07-08 21:42", At() - seconds(28)},
      {"2026-07-08T21:42Z", At() - seconds(28)},
      {"2026-07-08", Civil(2026, 7, 8)},
      {"2026-07-08Z", Civil(2026, 7, 8)},
      {"2024-02-29 00:00:00", Civil(2024, 2, 29)},
  };
  for (const auto& c : cases) {
    auto got = ParseDbTime(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDbTimeTest, RefusedForms) {
  // Many of these are one step away from an accepted form. The range is checked after the offset
  // is applied: 0001-01-01T00:00:00+00:01 is 23:59 on the day before the first year, and
  // 9999-12-31T23:59:59-00:01 is 00:00:59 in the year 10000. Offset minutes over 59 are refused,
  // not carried into the hours.
  const std::vector<std::string> cases = {
      "",
      "1720000000",  // an integer
      "junk",
      "2026-07-08 21:42:28 +0530 +0530",  // offset repeated instead of an abbreviation
      "2026-07-08 21:42:28 +0000 U7C",    // abbreviation must be letters
      "2026-07-08 21:42:28 +0000 ",       // abbreviation missing
      "2026-07-08 21:42:28 +0000",        // offset without colon, no abbreviation
      "2026-07-08T21:42:28+0200",         // offset without colon
      "2026-07-08 21:42+02:00",           // hours and minutes take no offset
      "2026-07-08 21",                    // hours alone
      "2026-07-08 21:42:28.",             // empty fraction
      "2026-07-08 21:42:28.1234567891",   // ten fraction digits
      "2026-07-08 21:42:28ZZ",            // only one Z is removed
      "2026-07-08 21:42:28 trailing",
      "2026-7-8",             // digits must be padded
      "2026-13-01",           // month out of range
      "2026-02-30",           // no such day
      "2025-02-29",           // not a leap year
      "2026-07-08 24:00:00",  // hour out of range
      "2026-07-08 21:60:00",
      "2026-07-08 21:42:60",
      "2026-07-08 21:42:28+24:00",  // offset out of range
      "2026-07-08 21:42:28 +0099 UTC",
      "2026/07/08",
      " 2026-07-08",
      "0000-01-01",                 // before the earliest year of the text forms
      "0001-01-01T00:00:00+00:01",  // moved before it by its offset
      "9999-12-31T23:59:59-00:01",  // moved after the last year
      "9999-12-31 23:59:59 -2359 X",
  };
  for (const auto& text : cases) {
    auto got = ParseDbTime(text);
    EXPECT_FALSE(got) << "accepted \"" << text << "\"";
  }
}

TEST(ParseDbTimeTest, RoundTripsTheParameterForm) {
  for (Time t : {At(), At(1), At(500'000'000), At(999'999'999), Civil(1970, 1, 1),
                 Civil(2100, 12, 31, 23, 59, 59, 10)}) {
    auto back = ParseDbTime(FormatDbTime(t));
    ASSERT_TRUE(back) << FormatDbTime(t);
    EXPECT_EQ(*back, t);
    auto whole = ParseDbTime(FormatDbTimestamp(t));
    ASSERT_TRUE(whole);
    // The timestamp form has lost the fraction, so what comes back is the start of the second that
    // t lies in.
    EXPECT_EQ(*whole, std::chrono::floor<seconds>(t));
  }
}

// SQL compares the texts; for UTC values of either form that must follow
// time order to the second.
TEST(DbTimeOrderTest, TextOrderIsTimeOrder) {
  // In time order; the third entry shares its second with the one before it, so that pair is
  // skipped below.
  std::vector<Time> times = {
      Civil(2026, 1, 1),          Civil(2026, 1, 1, 0, 0, 1), Civil(2026, 1, 1, 0, 0, 1, 5),
      Civil(2026, 1, 1, 0, 0, 2), Civil(2026, 1, 1, 10),      Civil(2026, 12, 31, 23, 59, 59),
      Civil(2027, 1, 1)};
  for (size_t i = 0; i < times.size(); ++i) {
    for (size_t j = 0; j < times.size(); ++j) {
      // Within one second the order can fail: 00:00:01 in the long form sorts after
      // 00:00:01.000000005 in the short form, whose text is a prefix of the long one.
      if (std::chrono::floor<seconds>(times[i]) >= std::chrono::floor<seconds>(times[j])) continue;
      // All four pairings are tried, so long texts are compared with short ones too. The first 19
      // characters are zero-padded and of fixed width, and they decide the order before any suffix
      // counts.
      for (auto fi : {FormatDbTime, FormatDbTimestamp}) {
        for (auto fj : {FormatDbTime, FormatDbTimestamp}) {
          EXPECT_LT(fi(times[i]), fj(times[j]));
        }
      }
    }
  }
}

TEST(Rfc3339Test, FormatIsUtcToTheSecond) {
  EXPECT_EQ(FormatRfc3339(At(999'999'999)), "2026-07-08T21:42:28Z");
  // Set before the second call, which still has to write UTC.
  testing::ScopedTimeZone tz("XST-02:00");
  EXPECT_EQ(FormatRfc3339(Civil(2000, 1, 2, 3, 4, 5)), "2000-01-02T03:04:05Z");
}

TEST(Rfc3339Test, NanoLocalDropsTrailingZerosAndWritesOffset) {
  struct Case {
    const char* tz;
    int64_t nanos;
    std::string want;
  };
  // From 21:42:28 UTC, two and a half hours east is 00:12:28 on the next day, and "XST+05", five
  // hours west, is 16:42:28 on the same day. Both the shifted clock and the offset have to be
  // written.
  const std::vector<Case> cases = {
      {"UTC0", 0, "2026-07-08T21:42:28Z"},
      {"UTC0", 500'000'000, "2026-07-08T21:42:28.5Z"},
      {"UTC0", 120'000'000, "2026-07-08T21:42:28.12Z"},
      {"UTC0", 1, "2026-07-08T21:42:28.000000001Z"},
      {"XST-02:30", 500'000'000, "2026-07-09T00:12:28.5+02:30"},
      {"XST+05", 0, "2026-07-08T16:42:28-05:00"},
  };
  for (const auto& c : cases) {
    // Made anew in each pass, so one case's zone is gone before the next is set.
    testing::ScopedTimeZone tz(c.tz);
    EXPECT_EQ(FormatRfc3339NanoLocal(At(c.nanos)), c.want) << c.tz;
  }
}

TEST(Rfc3339Test, Parse) {
  struct Case {
    std::string text;
    bool ok;
    Time want;
  };
  // Stricter than ParseDbTime: seconds and an offset are required, and the blank between date and
  // time that the other parser takes is refused. The letters T and Z may be lower case.
  const std::vector<Case> cases = {
      {"2026-07-08T21:42:28Z", true, At()},
      {"2026-07-08T23:42:28+02:00", true, At()},
      {"2026-07-08t21:42:28.5z", true, At(500'000'000)},
      {"2026-07-08T21:42:28", false, {}},
      {"2026-07-08 21:42:28Z", false, {}},
      {"2026-07-08T21:42Z", false, {}},
      {"2026-07-08T21:42:28+2:00", false, {}},
      {"2026-07-08T21:42:28Zx", false, {}},
      {"2026-02-30T00:00:00Z", false, {}},
      {"0000-12-31T23:59:59Z", false, {}},
      {"0001-01-01T00:00:00Z", true, kEarliestTime},
      {"9999-12-31T23:59:59.999999999Z", true, kLatestTime},
  };
  for (const auto& c : cases) {
    auto got = ParseRfc3339(c.text);
    // Stops the test on a mismatch, so got is known to hold a value when it is read below.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace tidewell
