/*
 * Gates a run on what a dry run says it would delete. The pair's settings come first, then the
 * allowance, the rules, the preview and the marker, which together fill one GuardCase for
 * JudgeDeletions. A cancel comes back as an error; other failures become a refusal or, for the
 * allowance and the marker, the stricter reading. A refusal's reason is logged and returned in the
 * same words.
 */
#include "syncengine/internal/deletion_check.h"

#include <utility>

#include "common/time.h"
#include "models/pair_settings.h"
#include "syncengine/guard.h"
#include "syncengine/preview.h"

namespace tidewell::syncengine {

Result<DeletionCheck> CheckDeletions(const std::stop_token& stop, db::DB& db,
                                     const config::SafetyConfig& safety, const RsyncRunner& runner,
                                     const RsyncConfig& cfg, const JobLogLine& logLine) {
  if (!safety.Guard || !RunCanDelete(cfg)) return DeletionCheck{};
  const std::string_view verb = cfg.Direction == "mirror" ? "mirror" : "sync";
  auto refuse = [&](std::string reason) {
    logLine(reason);
    return DeletionCheck{.Refusal = std::move(reason)};
  };

  // Read before the allowance is taken, so a run refused here does not use it up.
  const models::PairSettingsRepository settings(db);
  auto pair = settings.Get(cfg.ID);
  if (!pair) {
    return refuse("refusing to " + std::string(verb) + ": the pair's guard settings could not " +
                  "be read (" + pair.error().message() + "), so nothing was deleted");
  }
  // Used up by this run whatever comes of it; one that cannot be taken
  // counts as none.
  const bool allowed = settings.TakeAllowance(cfg.ID, Now()).value_or(false);
  const GuardRules rules = ResolveGuardRules(safety, pair->Guard);

  auto counts = RunPreview(stop, runner, cfg);
  if (!counts) {
    if (counts.error().is(kCancelled)) return Fail(counts.error());
    return refuse(NoFiguresReason(verb, counts.error().message()));
  }
  // A pull transfers the other way, so the pair's source is the side that would lose files.
  GuardCase run{.Counts = std::move(*counts),
                .MarkerPresent = std::nullopt,
                .Allowed = allowed,
                .Verb = verb,
                .Destination = cfg.Direction == "pull" ? cfg.Source : cfg.Dest};
  // Without a usable marker name no second rsync is started and MarkerPresent stays empty.
  if (!rules.SourceMarker.empty() && config::IsMarkerName(rules.SourceMarker)) {
    auto present = SourceHoldsMarker(stop, runner, cfg, rules.SourceMarker);
    if (!present && present.error().is(kCancelled)) return Fail(present.error());
    // A listing that could not be started proves nothing: the marker is
    // taken for missing.
    run.MarkerPresent = present.value_or(false);
  }

  logLine(PreviewSummary(run.Counts) + (allowed ? " (deletions allowed once for this run)" : ""));
  GuardVerdict verdict = JudgeDeletions(run, rules);
  if (!verdict.Refused) return DeletionCheck{};
  for (const std::string& name : run.Counts.FirstDeletions) logLine("would delete: " + name);
  // The list of names may be shorter than the count: with 25 to delete and 10 names kept, this
  // logs "... and 15 more".
  if (run.Counts.ToDelete > static_cast<int64_t>(run.Counts.FirstDeletions.size())) {
    logLine("... and " +
            std::to_string(run.Counts.ToDelete -
                           static_cast<int64_t>(run.Counts.FirstDeletions.size())) +
            " more");
  }
  return refuse(std::move(verdict.Reason));
}

}  // namespace tidewell::syncengine
