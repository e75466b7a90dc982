// The deletion guard: rules over a preview's counts and a pair's settings
// that refuse a run which would wipe the copy it exists to keep. Pure: no
// clock, no database, no rsync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "models/pair_settings.h"
#include "syncengine/preview.h"

namespace tidewell::syncengine {

// The rules in force for one pair.
struct GuardRules {
  bool RefuseEmptySource = true;
  std::optional<int> MaxDeletePercent = 50;  // empty: no percentage limit
  int MinDeleteFiles = 10;
  std::string SourceMarker;  // empty: no marker
};

// The configuration's rules with every value the pair sets in its place.
GuardRules ResolveGuardRules(const config::SafetyConfig& safety, const models::GuardSettings& pair);

// What the guard is shown of one run.
struct GuardCase {
  PreviewCounts Counts;
  // Whether the marker is in the source's root; empty when no marker is named.
  std::optional<bool> MarkerPresent;
  // A one-time allowance (tidewellctl pair allow-deletes) is in force: the
  // share-of-deletions rule does not apply. The empty source and the marker
  // still do: they mean the source is not there, not that it changed.
  bool Allowed = false;
  // For the message: "mirror" or "sync", and the destination as rsync names it.
  std::string_view Verb = "mirror";
  std::string_view Destination;
};

struct GuardVerdict {
  bool Refused = false;
  // Empty when the run may go on; otherwise the full refusal:
  // "refusing to mirror: it would delete 20 of 20 entries (100 %) in
  // nas:/backup/docs, and the source holds no files".
  std::string Reason;
};

// Tests, in order: the marker, the empty source, the share of deletions; the
// first rule that holds gives the verdict.
GuardVerdict JudgeDeletions(const GuardCase& run, const GuardRules& rules);

// The refusal of a run whose preview gave no figures: "refusing to mirror:
// the preview gave no figures (<why>), so nothing was deleted".
std::string NoFiguresReason(std::string_view verb, std::string_view why);

}  // namespace tidewell::syncengine
