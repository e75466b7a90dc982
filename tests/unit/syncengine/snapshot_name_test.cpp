/*
 * Checks that snapshot names survive a round trip through time and text, and that complete and
 * partial names are told apart.
 */
#include "syncengine/snapshot_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace tidewell::syncengine {
namespace {

std::chrono::sys_seconds At(std::string_view name) { return ParseSnapshotName(name).value(); }

TEST(SnapshotNameTest, FormatsAndReadsBack) {
  const auto t = At("2027-01-04T031500Z");
  EXPECT_EQ(FormatSnapshotName(t), "2027-01-04T031500Z");
  // 86399 seconds is 23:59:59, here the last second of a leap day.
  EXPECT_EQ(FormatSnapshotName(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) +
                               std::chrono::seconds(86399)),
            "2024-02-29T235959Z");
  EXPECT_EQ(ParsePartialName("2027-01-04T031500Z.partial"), t);
  // 2027 has no 29 February, and "036000" has minute 60. "+027" is as long as a year but is not
  // four digits.
  for (const std::string_view bad :
       {"2027-01-04T031500Z.partial", "2027-02-29T000000Z", "2027-13-01T000000Z",
        "2027-01-04T240000Z", "2027-01-04T036000Z", "2027-01-04 031500Z", "2027-01-04T031500",
        "latest", "2027-01-04T031500Zx", "+027-01-04T031500Z", ""}) {
    EXPECT_FALSE(ParseSnapshotName(bad)) << bad;
  }
  EXPECT_FALSE(ParsePartialName("2027-01-04T031500Z"));
  EXPECT_FALSE(ParsePartialName("x.partial"));
}

}  // namespace
}  // namespace tidewell::syncengine
