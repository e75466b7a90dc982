// Where a snapshot run writes and what it links to, from what the snapshot
// folder holds. Pure: the folder steps themselves are the side's
// (snapshot_side.h).
//
// A run writes into "<root>/<name>.partial", linking unchanged files to the
// newest complete snapshot (--link-dest, an absolute path on the same side).
// A ".partial" newer than that snapshot was left by a failed or cancelled
// run: the next run resumes into it, with --delete so that files removed
// from the source since do not survive into the snapshot. Only success
// renames the folder to "<root>/<name>" and points "latest" at it.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "syncengine/snapshot_retention.h"

namespace tidewell::syncengine {

// What a side's snapshot folder holds.
struct SnapshotListing {
  // The folder's absolute path on its side.
  std::string root;
  // The names of the directories in it (symlinks such as "latest" are not).
  std::vector<std::string> directories;
};

struct SnapshotPlan {
  // The snapshot this run makes, named after `now`.
  std::string name;
  // The folder rsync writes into, by name and as an absolute path ending
  // in "/".
  std::string partial;
  std::string partialPath;
  bool resumed = false;
  // The newest complete snapshot, which unchanged files are linked to.
  std::optional<std::string> linkedTo;
  // Given to rsync after the pair's own arguments: --link-dest, and
  // --delete when resuming.
  std::vector<std::string> extraArgs;
  // The complete snapshots there were, newest first.
  std::vector<std::string> complete;
  // Other ".partial" folders older than this run: removed once it succeeds.
  std::vector<std::string> stalePartials;
};

// `path` joined to `root` with one "/".
std::string JoinSnapshotPath(std::string_view root, std::string_view name);

// The plan of a run starting at `now`. Fails, writing nothing, when a
// snapshot of that second exists already or the newest one is named after
// a later time than `now` (the server's clock is behind the folder's).
Result<SnapshotPlan> PlanSnapshot(const SnapshotListing& listing, std::chrono::sys_seconds now);

// What goes once the run of `plan` has succeeded: the stale ".partial"
// folders, then the complete snapshots `rules` do not keep (the new one
// counted among them, and never removed), oldest first.
std::vector<std::string> SnapshotRemovals(const SnapshotPlan& plan, std::chrono::sys_seconds now,
                                          std::span<const RetentionRule> rules);

}  // namespace tidewell::syncengine
