#include "syncengine/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::syncengine {
namespace {

PreviewCounts Counts(int64_t source, int64_t dest, int64_t toDelete) {
  return {.SourceEntries = source,
          .DestEntries = dest,
          .ToCreate = 0,
          .ToDelete = toDelete,
          .ToChange = 0,
          .FirstDeletions = {}};
}

TEST(JudgeDeletionsTest, Rules) {
  const GuardRules defaults;
  GuardRules noEmptyRule = defaults;
  noEmptyRule.RefuseEmptySource = false;
  GuardRules percentOff = noEmptyRule;
  percentOff.MaxDeletePercent.reset();
  GuardRules marker = defaults;
  marker.SourceMarker = ".tidewell-source";
  GuardRules strict = defaults;
  strict.MaxDeletePercent = 0;
  strict.MinDeleteFiles = 1;

  struct Case {
    std::string name;
    PreviewCounts counts;
    GuardRules rules;
    bool allowed;
    std::optional<bool> marker;
    std::string reason;  // empty: let through
  };
  const std::string kDocs = "refusing to mirror: it would delete ";
  const std::vector<Case> cases = {
      {"empty source",
       Counts(0, 20, 20),
       defaults,
       false,
       {},
       kDocs + "20 of 20 entries (100 %) in nas:/backup/docs, and the source holds no files"},
      {"empty source, also when allowed once",
       Counts(0, 20, 20),
       defaults,
       true,
       {},
       kDocs + "20 of 20 entries (100 %) in nas:/backup/docs, and the source holds no files"},
      {"empty source and empty destination", Counts(0, 0, 0), defaults, false, {}, ""},
      {"empty source with its rule off and the share off",
       Counts(0, 20, 20),
       percentOff,
       false,
       {},
       ""},
      {"empty source with its rule off still meets the share",
       Counts(0, 20, 20),
       noEmptyRule,
       false,
       {},
       kDocs + "20 of 20 entries (100 %) in nas:/backup/docs, more than the limit of 50 % (and "
               "at least 10 entries)"},
      {"60 % deleted",
       Counts(8, 20, 12),
       defaults,
       false,
       {},
       kDocs + "12 of 20 entries (60 %) in nas:/backup/docs, more than the limit of 50 % (and "
               "at least 10 entries)"},
      {"exactly 50 % is not more", Counts(10, 20, 10), defaults, false, {}, ""},
      {"40 % deleted", Counts(12, 20, 8), defaults, false, {}, ""},
      {"just over the share",
       Counts(999, 1999, 1000),
       defaults,
       false,
       {},
       kDocs + "1000 of 1999 entries (50 %) in nas:/backup/docs, more than the limit of 50 % "
               "(and at least 10 entries)"},
      {"many, but fewer than min files", Counts(1, 10, 9), defaults, false, {}, ""},
      {"60 % allowed once", Counts(8, 20, 12), defaults, true, {}, ""},
      {"share off", Counts(1, 100, 99), percentOff, false, {}, ""},
      {"strict: any deletion",
       Counts(99, 100, 1),
       strict,
       false,
       {},
       kDocs + "1 of 100 entries (1 %) in nas:/backup/docs, more than the limit of 0 % (and at "
               "least 1 entries)"},
      {"strict: nothing deleted", Counts(99, 99, 0), strict, false, {}, ""},
      {"marker present", Counts(20, 20, 0), marker, false, true, ""},
      {"marker missing", Counts(20, 20, 0), marker, false, false,
       kDocs + "0 of 20 entries (0 %) in nas:/backup/docs, and the marker file .tidewell-source "
               "is missing from the root of the source"},
      {"marker that is not a plain name", Counts(20, 20, 0),
       GuardRules{.RefuseEmptySource = true,
                  .MaxDeletePercent = 50,
                  .MinDeleteFiles = 10,
                  .SourceMarker = "../x"},
       false, true,
       kDocs + "0 of 20 entries (0 %) in nas:/backup/docs, and the marker \"../x\" is not a "
               "plain file name, so it cannot be looked for"},
      {"marker not looked for counts as missing",
       Counts(20, 20, 0),
       marker,
       true,
       {},
       kDocs + "0 of 20 entries (0 %) in nas:/backup/docs, and the marker file .tidewell-source "
               "is missing from the root of the source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GuardVerdict verdict = JudgeDeletions({.Counts = c.counts,
                                                 .MarkerPresent = c.marker,
                                                 .Allowed = c.allowed,
                                                 .Verb = "mirror",
                                                 .Destination = "nas:/backup/docs"},
                                                c.rules);
    EXPECT_EQ(verdict.Refused, !c.reason.empty());
    EXPECT_EQ(verdict.Reason, c.reason);
  }
}

TEST(ResolveGuardRulesTest, PairValuesOverrideTheConfiguration) {
  config::SafetyConfig safety;
  safety.MaxDeletePercent = 30;
  safety.MinDeleteFiles = 5;
  safety.SourceMarker = ".here";
  safety.RefuseEmptySource = true;

  const GuardRules inherited = ResolveGuardRules(safety, {});
  EXPECT_EQ(inherited.MaxDeletePercent, 30);
  EXPECT_EQ(inherited.MinDeleteFiles, 5);
  EXPECT_EQ(inherited.SourceMarker, ".here");
  EXPECT_TRUE(inherited.RefuseEmptySource);

  const GuardRules own = ResolveGuardRules(safety, {.MaxDeletePercent = 80,
                                                    .MinDeleteFiles = 0,
                                                    .SourceMarker = "",
                                                    .RefuseEmptySource = false});
  EXPECT_EQ(own.MaxDeletePercent, 80);
  EXPECT_EQ(own.MinDeleteFiles, 0);
  EXPECT_EQ(own.SourceMarker, "");
  EXPECT_FALSE(own.RefuseEmptySource);

  const GuardRules off = ResolveGuardRules(safety, {.MaxDeletePercent = models::kDeletePercentOff,
                                                    .MinDeleteFiles = std::nullopt,
                                                    .SourceMarker = std::nullopt,
                                                    .RefuseEmptySource = std::nullopt});
  EXPECT_FALSE(off.MaxDeletePercent.has_value());
  const GuardRules outOfRange = ResolveGuardRules(safety, {.MaxDeletePercent = 500,
                                                           .MinDeleteFiles = -4,
                                                           .SourceMarker = std::nullopt,
                                                           .RefuseEmptySource = std::nullopt});
  EXPECT_EQ(outOfRange.MaxDeletePercent, 30);
  EXPECT_EQ(outOfRange.MinDeleteFiles, 5);
  safety.MaxDeletePercent.reset();
  EXPECT_EQ(ResolveGuardRules(safety, {.MaxDeletePercent = 10,
                                       .MinDeleteFiles = std::nullopt,
                                       .SourceMarker = std::nullopt,
                                       .RefuseEmptySource = std::nullopt})
                .MaxDeletePercent,
            10);
}

}  // namespace
}  // namespace tidewell::syncengine
