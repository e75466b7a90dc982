/*
 * Decides whether a run may go on with the deletions its preview counted. ResolveGuardRules lays a
 * pair's own settings over the configuration's, and JudgeDeletions tests the counts against the
 * result, giving the first rule broken as the reason. Nothing is stored or looked up on disk here:
 * the caller brings the counts and the marker's presence.
 */
#include "syncengine/guard.h"

namespace tidewell::syncengine {
namespace {

// "it would delete 20 of 20 entries (100 %) in nas:/backup/docs"; the share
// is rounded down, so 100 % means everything.
std::string DeletionFigures(const GuardCase& run) {
  const PreviewCounts& c = run.Counts;
  const int64_t percent = c.DestEntries > 0 ? c.ToDelete * 100 / c.DestEntries : 0;
  return "it would delete " + std::to_string(c.ToDelete) + " of " + std::to_string(c.DestEntries) +
         " entries (" + std::to_string(percent) + " %) in " + std::string(run.Destination);
}

GuardVerdict Refuse(const GuardCase& run, std::string_view rule) {
  return {.Refused = true,
          .Reason = "refusing to " + std::string(run.Verb) + ": " + DeletionFigures(run) + ", " +
                    std::string(rule)};
}

}  // namespace

GuardRules ResolveGuardRules(const config::SafetyConfig& safety,
                             const models::GuardSettings& pair) {
  // A marker the pair sets to an empty string still replaces the configured one, and so turns the
  // marker test off.
  GuardRules rules{.RefuseEmptySource = pair.RefuseEmptySource.value_or(safety.RefuseEmptySource),
                   .MaxDeletePercent = safety.MaxDeletePercent,
                   .MinDeleteFiles = safety.MinDeleteFiles,
                   .SourceMarker = pair.SourceMarker.value_or(safety.SourceMarker)};
  // Values out of range (written by SQL, not by tidewellctl) are not the
  // pair's: the configuration's stay in force.
  if (pair.MaxDeletePercent == models::kDeletePercentOff) {
    // No limit at all, unlike 0, which refuses even one deletion once MinDeleteFiles is reached.
    rules.MaxDeletePercent.reset();
  } else if (pair.MaxDeletePercent && *pair.MaxDeletePercent >= 0 &&
             *pair.MaxDeletePercent <= 100) {
    rules.MaxDeletePercent = *pair.MaxDeletePercent;
  }
  if (pair.MinDeleteFiles && *pair.MinDeleteFiles >= 0) rules.MinDeleteFiles = *pair.MinDeleteFiles;
  return rules;
}

// Allowed waives only the share limit; the marker and empty-source rules hold regardless.
GuardVerdict JudgeDeletions(const GuardCase& run, const GuardRules& rules) {
  const PreviewCounts& c = run.Counts;
  if (!rules.SourceMarker.empty() && !config::IsMarkerName(rules.SourceMarker)) {
    return Refuse(run, "and the marker \"" + rules.SourceMarker +
                           "\" is not a plain file name, so it cannot be looked for");
  }
  if (!rules.SourceMarker.empty() && run.MarkerPresent != true) {
    return Refuse(run, "and the marker file " + rules.SourceMarker +
                           " is missing from the root of the source");
  }
  // An empty destination passes, as there is nothing to lose.
  if (rules.RefuseEmptySource && c.SourceEntries == 0 && c.DestEntries > 0) {
    return Refuse(run, "and the source holds no files");
  }
  // More than the share, compared exactly: 100 * deleted > percent * entries.
  if (!run.Allowed && rules.MaxDeletePercent && c.ToDelete >= rules.MinDeleteFiles &&
      c.ToDelete > 0 && c.ToDelete * 100 > int64_t{*rules.MaxDeletePercent} * c.DestEntries) {
    // With a limit of 50, deleting 100 of 200 passes (10000 is not above 10000), but 101 is
    // refused, though the rounded text then also says 50 %.
    return Refuse(run, "more than the limit of " + std::to_string(*rules.MaxDeletePercent) +
                           " % (and at least " + std::to_string(rules.MinDeleteFiles) +
                           " entries)");
  }
  return {};
}

// For a preview without counts, so JudgeDeletions has nothing to weigh; gives only the text, not a
// verdict.
std::string NoFiguresReason(std::string_view verb, std::string_view why) {
  return "refusing to " + std::string(verb) + ": the preview gave no figures (" + std::string(why) +
         "), so nothing was deleted";
}

}  // namespace tidewell::syncengine
