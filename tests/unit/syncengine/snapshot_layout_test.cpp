/*
 * Checks how a listing of directory names and a clock time become the plan for one run: the
 * partial folder to write, the snapshot to link against, the extra arguments and the stale
 * partials. The listings are plain strings, so the tests create no folders. A plan from
 * PlanSnapshot is then handed to SnapshotRemovals with retention rules, which gives the names to
 * remove in order.
 */
#include "syncengine/snapshot_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncengine/snapshot_name.h"

namespace tidewell::syncengine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every plan here is made at this time, so whether a listed name counts as past, present or future
// is judged against 03:15:00 UTC on 4 January 2027.
const std::chrono::sys_seconds kNow = ParseSnapshotName("2027-01-04T031500Z").value();

// "x.partial" has the suffix but no valid time before it, so it is neither resumed nor listed as
// stale.
TEST(PlanSnapshotTest, FirstRunWritesAFreshPartialWithoutLinks) {
  auto plan = PlanSnapshot({.root = "/srv/backup", .directories = {"notes", "x.partial"}}, kNow);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->name, "2027-01-04T031500Z");
  EXPECT_EQ(plan->partial, "2027-01-04T031500Z.partial");
  EXPECT_EQ(plan->partialPath, "/srv/backup/2027-01-04T031500Z.partial/");
  EXPECT_FALSE(plan->resumed);
  EXPECT_FALSE(plan->linkedTo);
  EXPECT_THAT(plan->extraArgs, IsEmpty());
  EXPECT_THAT(plan->complete, IsEmpty());
  EXPECT_THAT(plan->stalePartials, IsEmpty());
}

// The listing is out of order on purpose: the newest is picked by time, not position, and "latest"
// is passed over because it is not a snapshot name. The root's trailing slash is not doubled, and
// its space stays unquoted inside a single argument.
TEST(PlanSnapshotTest, LinksToTheNewestCompleteSnapshot) {
  auto plan = PlanSnapshot(
      {.root = "/srv/my backup/",
       .directories = {"2027-01-02T031500Z", "2027-01-03T031500Z", "2026-12-01T000000Z", "latest"}},
      kNow);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->linkedTo, "2027-01-03T031500Z");
  EXPECT_EQ(plan->partialPath, "/srv/my backup/2027-01-04T031500Z.partial/");
  EXPECT_THAT(plan->extraArgs, ElementsAre("--link-dest=/srv/my backup/2027-01-03T031500Z"));
  EXPECT_THAT(plan->complete,
              ElementsAre("2027-01-03T031500Z", "2027-01-02T031500Z", "2026-12-01T000000Z"));
}

TEST(PlanSnapshotTest, ResumesTheNewestPartialAfterTheLastSuccessWithDelete) {
  auto plan =
      PlanSnapshot({.root = "/",
                    .directories = {"2027-01-02T031500Z", "2027-01-01T031500Z.partial",
                                    "2027-01-03T031500Z.partial", "2027-01-03T120000Z.partial"}},
                   kNow);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_TRUE(plan->resumed);
  EXPECT_EQ(plan->partial, "2027-01-03T120000Z.partial");
  EXPECT_EQ(plan->partialPath, "/2027-01-03T120000Z.partial/");
  // The run's own name is the time of the run that completes it.
  EXPECT_EQ(plan->name, "2027-01-04T031500Z");
  // A resumed partial may hold files that have since left the source, so "--delete" is added; a
  // fresh partial starts empty and goes without it.
  EXPECT_THAT(plan->extraArgs, ElementsAre("--link-dest=/2027-01-02T031500Z", "--delete"));
  // The partial from 1 January predates the complete snapshot of 2 January, and the one from 03:15
  // on 3 January loses to 12:00 that day, so both are stale.
  EXPECT_THAT(plan->stalePartials,
              ElementsAre("2027-01-01T031500Z.partial", "2027-01-03T031500Z.partial"));
}

TEST(PlanSnapshotTest, APartialOlderThanTheNewestSnapshotIsNotResumed) {
  auto plan = PlanSnapshot(
      {.root = "/b", .directories = {"2027-01-03T031500Z", "2027-01-02T031500Z.partial"}}, kNow);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_FALSE(plan->resumed);
  EXPECT_EQ(plan->partial, "2027-01-04T031500Z.partial");
  EXPECT_THAT(plan->extraArgs, ElementsAre("--link-dest=/b/2027-01-03T031500Z"));
  EXPECT_THAT(plan->stalePartials, ElementsAre("2027-01-02T031500Z.partial"));
}

// With two future partials one is left over, yet it is not stale, since its time is after now.
TEST(PlanSnapshotTest, APartialFromTheFutureIsResumedButNeverRemoved) {
  auto resumed = PlanSnapshot({.root = "/b", .directories = {"2027-02-01T000000Z.partial"}}, kNow);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->partial, "2027-02-01T000000Z.partial");
  auto two = PlanSnapshot(
      {.root = "/b", .directories = {"2027-02-01T000000Z.partial", "2027-03-01T000000Z.partial"}},
      kNow);
  ASSERT_TRUE(two);
  EXPECT_THAT(two->stalePartials, IsEmpty());
}

// An equal time and a later one are both refused, each with its own message.
TEST(PlanSnapshotTest, RefusesWhenTheClockIsNotAheadOfTheNewestSnapshot) {
  auto same = PlanSnapshot({.root = "/b", .directories = {"2027-01-04T031500Z"}}, kNow);
  ASSERT_FALSE(same);
  EXPECT_THAT(same.error().message(), HasSubstr("a snapshot named 2027-01-04T031500Z exists"));
  auto later = PlanSnapshot({.root = "/b", .directories = {"2027-01-05T000000Z"}}, kNow);
  ASSERT_FALSE(later);
  EXPECT_THAT(later.error().message(),
              HasSubstr("newest snapshot 2027-01-05T000000Z is named after a later time"));
}

TEST(SnapshotRemovalsTest, StalePartialsThenUnkeptSnapshotsOldestFirstNeverTheNewOne) {
  auto plan = PlanSnapshot({.root = "/b",
                            .directories = {"2027-01-04T030000Z", "2027-01-04T020000Z",
                                            "2027-01-04T010000Z", "2027-01-03T000000Z.partial"}},
                           kNow);
  ASSERT_TRUE(plan);
  const auto rules = ParseRetentionRules("1d:daily").value();
  // The new snapshot of 03:15 is the newest of 4 January and takes that day's only daily place, so
  // all three earlier ones go. They come oldest first, the reverse of the plan's complete list.
  EXPECT_THAT(SnapshotRemovals(*plan, kNow, rules),
              ElementsAre("2027-01-03T000000Z.partial", "2027-01-04T010000Z", "2027-01-04T020000Z",
                          "2027-01-04T030000Z"));
  // Rules that keep nothing at all still leave the new snapshot.
  const auto none = ParseRetentionRules("1h:all").value();
  auto first = PlanSnapshot({.root = "/b", .directories = {}}, kNow);
  ASSERT_TRUE(first);
  EXPECT_THAT(SnapshotRemovals(*first, kNow, none), IsEmpty());
}

TEST(JoinSnapshotPathTest, OneSlash) {
  // Trailing slashes are collapsed to one, while the root "/" keeps its own.
  EXPECT_EQ(JoinSnapshotPath("/a/b//", "n"), "/a/b/n");
  EXPECT_EQ(JoinSnapshotPath("/", "n"), "/n");
  EXPECT_EQ(JoinSnapshotPath("rel", "n"), "rel/n");
}

}  // namespace
}  // namespace tidewell::syncengine
