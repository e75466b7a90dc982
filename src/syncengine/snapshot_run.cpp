/*
 * Wraps the rsync run of a pair in snapshot mode. Prepare reads the settings and rules, lists and
 * plans the written side, and redirects the caller's rsync configuration into the partial folder.
 * The SnapshotRun it returns holds the side, listing, plan, rules and start time for the later
 * steps. GuardedTransfer derives a comparison from that configuration, and Finish, which must wait
 * until rsync has succeeded, commits the folder before it removes others.
 */
#include "syncengine/snapshot_run.h"

#include <algorithm>
#include <utility>

#include "common/time.h"
#include "models/pair_settings.h"

namespace tidewell::syncengine {

SnapshotTarget WrittenSide(const models::SyncPair& pair, const models::Machine* source,
                           const models::Machine* dest) {
  // "pull" is the one special case; any other direction writes the destination.
  if (pair.Direction == "pull") return {.path = pair.SourcePath, .machine = source};
  return {.path = pair.DestPath, .machine = dest};
}

Result<std::optional<SnapshotRun>> SnapshotRun::Prepare(db::DB& db, const models::SyncPair& pair,
                                                        const SnapshotTarget& target,
                                                        const std::string& keyPath,
                                                        const std::string& sshDir,
                                                        const std::stop_token& stop,
                                                        RsyncConfig& rsync, const SayLine& say) {
  // Without its settings the run cannot know whether it may overwrite the
  // folder: it does not run.
  auto settings = models::PairSettingsRepository(db).Get(pair.ID);
  if (!settings) return Fail(Error::wrap("reading snapshot settings", settings.error()));
  // A success holding an empty optional: the caller must tell this from an error and run rsync as
  // configured.
  if (!settings->Snapshots) return std::optional<SnapshotRun>();

  // Parsed before the side is touched, so a bad rule stops the run before a folder is made or data
  // copied.
  auto rules = ParseRetentionRules(settings->SnapshotKeep.value_or(std::string(kDefaultRetention)));
  if (!rules) return Fail(Error::wrap("snapshot retention rules", rules.error()));

  std::optional<SnapshotSide> side;
  if (target.machine != nullptr) {
    auto onMachine = SnapshotSide::OnMachine({.name = target.machine->Name,
                                              .user = target.machine->SSHUser,
                                              .host = target.machine->Host,
                                              .port = target.machine->Port,
                                              .keyPath = keyPath,
                                              .sshDir = sshDir});
    if (!onMachine) return Fail(onMachine.error());
    side.emplace(std::move(*onMachine));
  } else {
    side.emplace(SnapshotSide::OnServer());
  }

  auto listing = side->List(stop, target.path, /*create=*/true);
  if (!listing) return Fail(listing.error());
  // Names carry whole seconds, so the time is cut to them. This one value names the snapshot and
  // later anchors retention, so a run of many hours still prunes as of its start.
  const auto now = std::chrono::floor<std::chrono::seconds>(Now());
  auto plan = PlanSnapshot(*listing, std::chrono::sys_seconds(now.time_since_epoch()));
  if (!plan) return Fail(plan.error());
  // Without a snapshot to link to, this is the folder's first run (or a run
  // after nothing ever completed): hard links must work before copies pile up.
  if (!plan->linkedTo) {
    if (auto linked = side->CheckHardLinks(stop, listing->root); !linked) {
      return Fail(linked.error());
    }
  }

  const std::string operand = side->Operand(plan->partialPath);
  if (pair.Direction == "pull") {
    rsync.Source = operand;
  } else {
    rsync.Dest = operand;
  }
  rsync.ExtraArgs.insert(rsync.ExtraArgs.end(), plan->extraArgs.begin(), plan->extraArgs.end());
  if (plan->resumed) say("resuming " + plan->partial + " left by an earlier run");

  const std::chrono::sys_seconds at(now.time_since_epoch());
  return std::optional<SnapshotRun>(
      SnapshotRun(std::move(*side), std::move(*listing), std::move(*plan), std::move(*rules), at));
}

RsyncConfig SnapshotRun::GuardedTransfer(RsyncConfig cfg) const {
  // `cfg` is a copy, so the real transfer keeps its arguments. Entries are matched by their whole
  // text.
  std::erase_if(cfg.ExtraArgs, [&](const std::string& arg) {
    return std::find(plan_.extraArgs.begin(), plan_.extraArgs.end(), arg) != plan_.extraArgs.end();
  });
  if (plan_.linkedTo) {
    // Despite the variable's name this is the folder the plan links to, not the "latest" symlink,
    // which could have been changed by hand.
    const std::string latest =
        side_.Operand(JoinSnapshotPath(listing_.root, *plan_.linkedTo) + "/");
    (cfg.Direction == "pull" ? cfg.Source : cfg.Dest) = latest;
  }
  return cfg;
}

Result<void> SnapshotRun::Finish(const std::stop_token& stop, const SayLine& say) const {
  // The commit comes before the removals: if it fails, the older snapshots are all still there.
  if (auto done = side_.Commit(stop, listing_.root, plan_.partial, plan_.name); !done) {
    return Fail(done.error());
  }
  say("snapshot " + plan_.name +
      (plan_.linkedTo ? " (linked to " + *plan_.linkedTo + ")"
                      : " (the first, nothing to link to)"));
  for (const std::string& name : SnapshotRemovals(plan_, now_, rules_)) {
    if (auto removed = side_.Remove(stop, listing_.root, name); !removed) {
      say("could not remove " + name + ": " + removed.error().message());
    } else {
      say("removed " + name);
    }
  }
  return {};
}

}  // namespace tidewell::syncengine
