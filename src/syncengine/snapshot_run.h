// A run of a sync pair in snapshot mode, around its rsync: before it, the
// written side's folder is listed (and made), hard links are checked on a
// folder without snapshots, and the transfer is pointed into the ".partial"
// of the plan; after a successful rsync, the snapshot is made complete,
// "latest" points at it, and retention removes what its rules do not keep.
// A failed or cancelled run never reaches Finish: its ".partial" stays for
// the next run to resume.
//
// The written side is the destination for "push" and "mirror", the source
// for "pull".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/db.h"
#include "models/machine.h"
#include "models/syncpair.h"
#include "syncengine/rsync_runner.h"
#include "syncengine/snapshot_layout.h"
#include "syncengine/snapshot_retention.h"
#include "syncengine/snapshot_side.h"

namespace tidewell::syncengine {

// Where a pair's snapshots are kept.
struct SnapshotTarget {
  std::string path;  // as the pair stores it
  // The machine of that side; null for the server.
  const models::Machine* machine = nullptr;
};

// The written side of `pair`, given the machines of its two sides.
SnapshotTarget WrittenSide(const models::SyncPair& pair, const models::Machine* source,
                           const models::Machine* dest);

// Receives one line of the job's output.
using SayLine = std::function<void(const std::string& line)>;

class SnapshotRun {
 public:
  // Nothing when the pair is not in snapshot mode (read from its settings
  // now); otherwise the prepared run, with `rsync` pointed into the plan's
  // ".partial" and given its extra arguments. `keyPath` is the key for the
  // written side's machine. Errors: "reading snapshot settings: ...",
  // "snapshot retention rules: ...", the side's errors (hard links
  // included), and the planner's.
  static Result<std::optional<SnapshotRun>> Prepare(db::DB& db, const models::SyncPair& pair,
                                                    const SnapshotTarget& target,
                                                    const std::string& keyPath,
                                                    const std::string& sshDir,
                                                    const std::stop_token& stop, RsyncConfig& rsync,
                                                    const SayLine& say);

  // After rsync succeeded: renames the ".partial", points "latest" at the
  // snapshot and says "snapshot <name> (linked to <name>)"; then removes
  // the stale ".partial" folders and the snapshots the rules do not keep,
  // saying each. An error only when the snapshot could not be made
  // complete; a removal that fails is said and left for the next run.
  Result<void> Finish(const std::stop_token& stop, const SayLine& say) const;

  // The transfer the deletion guard previews for this run: `cfg` with the
  // snapshot's own arguments left out and the written side at the newest
  // complete snapshot, so that a source emptied or mostly deleted since is
  // compared with the last good version. Without a complete snapshot there
  // is nothing to lose, and the ".partial" stays the written side.
  RsyncConfig GuardedTransfer(RsyncConfig cfg) const;

  const SnapshotPlan& plan() const { return plan_; }

 private:
  SnapshotRun(SnapshotSide side, SnapshotListing listing, SnapshotPlan plan,
              std::vector<RetentionRule> rules, std::chrono::sys_seconds now)
      : side_(std::move(side)),
        listing_(std::move(listing)),
        plan_(std::move(plan)),
        rules_(std::move(rules)),
        now_(now) {}

  SnapshotSide side_;
  SnapshotListing listing_;
  SnapshotPlan plan_;
  std::vector<RetentionRule> rules_;
  std::chrono::sys_seconds now_;
};

}  // namespace tidewell::syncengine
