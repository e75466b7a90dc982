/*
 * Turns a directory listing and a start time into a plan of names, paths and rsync arguments, and
 * after the run turns that plan into a list of folders to remove; the disk is not touched.
 * PlanSnapshot sorts the parsed names newest first, so the front entries decide what to link to
 * and whether to resume. SnapshotRemovals works from the lists stored in the plan, that is, from
 * the folder as it was before the transfer, plus the new name.
 */
#include "syncengine/snapshot_layout.h"

#include <algorithm>
#include <set>
#include <utility>

#include "syncengine/snapshot_name.h"

namespace tidewell::syncengine {

// Trailing slashes go, except that a root of "/" keeps its one: "/srv//" and "a" give "/srv/a",
// "/" and "a" give "/a".
std::string JoinSnapshotPath(std::string_view root, std::string_view name) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  std::string path(root);
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

Result<SnapshotPlan> PlanSnapshot(const SnapshotListing& listing, std::chrono::sys_seconds now) {
  std::vector<std::pair<std::chrono::sys_seconds, std::string>> complete, partials;
  for (const std::string& name : listing.directories) {
    if (auto t = ParseSnapshotName(name)) complete.emplace_back(*t, name);
    if (auto t = ParsePartialName(name)) partials.emplace_back(*t, name);
  }
  std::sort(complete.begin(), complete.end(), std::greater<>());
  std::sort(partials.begin(), partials.end(), std::greater<>());

  SnapshotPlan plan;
  plan.name = FormatSnapshotName(now);
  if (!complete.empty()) {
    // Comparing the newest is enough: if an older entry were named `now`, the newest would be
    // later and fail the next check.
    if (complete.front().first == now) {
      return Fail("a snapshot named " + plan.name + " exists already");
    }
    if (complete.front().first > now) {
      return Fail("the newest snapshot " + complete.front().second +
                  " is named after a later time than the server's clock (" + plan.name + ")");
    }
    plan.linkedTo = complete.front().second;
  }
  for (auto& [time, name] : complete) plan.complete.push_back(std::move(name));

  // The newest partial younger than every complete snapshot was the run
  // that failed last; older partials were abandoned before a success.
  const bool resume =
      !partials.empty() && (complete.empty() || partials.front().first > complete.front().first);
  if (resume) {
    plan.partial = partials.front().second;
    plan.resumed = true;
  } else {
    plan.partial = plan.name + std::string(kPartialSuffix);
  }
  for (const auto& [time, name] : partials) {
    // A partial named after a later time than `now` is left alone: the clock
    // may be wrong rather than the folder.
    if (name != plan.partial && time <= now) plan.stalePartials.push_back(name);
  }
  std::reverse(plan.stalePartials.begin(), plan.stalePartials.end());

  plan.partialPath = JoinSnapshotPath(listing.root, plan.partial) + "/";
  if (plan.linkedTo) {
    plan.extraArgs.push_back("--link-dest=" + JoinSnapshotPath(listing.root, *plan.linkedTo));
  }
  if (plan.resumed) plan.extraArgs.emplace_back("--delete");
  return plan;
}

std::vector<std::string> SnapshotRemovals(const SnapshotPlan& plan, std::chrono::sys_seconds now,
                                          std::span<const RetentionRule> rules) {
  std::vector<std::string> removals = plan.stalePartials;
  std::vector<std::string> names = plan.complete;
  // The new snapshot takes part in the rules and can fill a bucket an older one would otherwise
  // keep, but the loop below walks plan.complete, so it cannot be removed.
  names.push_back(plan.name);
  const std::vector<std::string> kept = PlanRetention(names, now, rules);
  const std::set<std::string> keep(kept.begin(), kept.end());
  for (auto it = plan.complete.rbegin(); it != plan.complete.rend(); ++it) {
    if (!keep.contains(*it)) removals.push_back(*it);
  }
  return removals;
}

}  // namespace tidewell::syncengine
