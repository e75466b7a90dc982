// pair snapshots PAIR on|off [--keep RULES]
#include <string>

#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "models/pair_settings.h"
#include "syncengine/snapshot_retention.h"

namespace tidewell::ctl {

// Checks the mode and the --keep rules before the database is opened, so a usage error leaves the
// stored settings alone. Both positional arguments are read without a length check, so the caller
// has to guarantee them.
int PairSnapshots(const Invocation& inv) {
  const std::string& mode = inv.args.positional[1];
  if (mode != "on" && mode != "off") {
    return UsageError(*inv.command, "want on or off, not \"" + mode + "\"");
  }
  std::optional<std::string> keep;
  if (auto it = inv.args.options.find("keep"); it != inv.args.options.end()) {
    if (auto rules = syncengine::ParseRetentionRules(it->second); !rules) {
      return UsageError(*inv.command, "--keep: " + rules.error().message());
    }
    // The text is kept as typed; parsing it served just to refuse bad rules.
    keep = it->second;
  }
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  auto pair = FindPair(**database, inv.args.positional[0]);
  if (!pair) return Failed(pair.error());
  const models::PairSettingsRepository settings(**database);
  // Rules given before stay when only the mode changes.
  if (!keep) {
    // SetSnapshots takes the rules together with the mode, so the stored ones are read first and
    // handed back. A pair without any keeps them unset, and the output then names the default.
    auto current = settings.Get(pair->ID);
    if (!current) return Failed(Error::wrap("reading pair settings", current.error()));
    keep = current->SnapshotKeep;
  }
  const bool on = mode == "on";
  if (auto stored = settings.SetSnapshots(pair->ID, on, keep); !stored) {
    return Failed(Error::wrap("storing pair settings", stored.error()));
  }
  const std::string side = pair->Direction == "pull" ? pair->SourcePath : pair->DestPath;
  const std::string name = "pair " + std::to_string(pair->ID) + " (" + pair->Name + ")";
  if (on) {
    Print("snapshots on for " + name + ": each run makes a snapshot in " + side + "\n");
    Print("keep: " + keep.value_or(std::string(syncengine::kDefaultRetention)) +
          (keep ? "\n" : " (the default)\n"));
    return kOk;
  }
  Print("snapshots off for " + name + "; the snapshots in " + side + " stay as they are\n");
  // A substring test, so flags such as --delete-after count too. The warning comes after the
  // change is stored and does not alter the exit status.
  if (pair->Direction == "mirror" || pair->RsyncFlags.find("--delete") != std::string::npos) {
    Warn(
        "this pair's runs delete what its source lacks: the next one would delete the snapshots "
        "in " +
        side + "; point the pair at another folder first");
  }
  return kOk;
}

}  // namespace tidewell::ctl
