// snapshot list | diff | restore
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/path.h"
#include "common/time.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/table.h"
#include "models/machine.h"
#include "models/pair_settings.h"
#include "syncengine/captured_command.h"
#include "syncengine/guard.h"
#include "syncengine/machine_key.h"
#include "syncengine/preview.h"
#include "syncengine/rsync_runner.h"
#include "syncengine/snapshot_name.h"
#include "syncengine/snapshot_run.h"
#include "syncengine/snapshot_side.h"

namespace tidewell::ctl {
namespace {

using syncengine::SnapshotSide;

// A pair's snapshot folder and the side it is on, with the configuration
// and database they were found through.
struct Snapshots {
  config::Config cfg;
  // Stays open after the listing, because a restore still looks up machines, keys and guard
  // settings through it.
  std::unique_ptr<db::DB> db;
  models::SyncPair pair;
  // The machine that holds the snapshots; unset when they are on the server.
  std::optional<models::Machine> machine;
  SnapshotSide side;
  syncengine::SnapshotListing listing;
};

// No id means the server and gives an empty optional as a success. An id whose machine cannot be
// read is an error, so a broken reference is not mistaken for the server.
Result<std::optional<models::Machine>> ReadMachine(db::DB& db, const std::optional<int64_t>& id) {
  if (!id) return std::optional<models::Machine>();
  auto machine = models::MachineRepository(db).GetByID(*id);
  if (!machine) return Fail(Error::wrap("reading machine " + std::to_string(*id), machine.error()));
  return std::optional<models::Machine>(std::move(*machine));
}

// The side `machine` is on (the server when none), reached as the server's
// runs reach it.
Result<SnapshotSide> SideOf(db::DB& db, const config::Config& cfg,
                            const std::optional<models::Machine>& machine) {
  if (!machine) return SnapshotSide::OnServer();
  auto key = syncengine::MachineKeyPath(db, cfg.SSHDir(), &*machine);
  if (!key) return Fail(key.error());
  return SnapshotSide::OnMachine({.name = machine->Name,
                                  .user = machine->SSHUser,
                                  .host = machine->Host,
                                  .port = machine->Port,
                                  .keyPath = *key,
                                  .sshDir = cfg.SSHDir()});
}

// The common start of the three snapshot commands: configuration, database, pair, the machines at
// both ends, then the side the pair writes to and the listing of its snapshot folder. The first
// failure ends it and is passed up.
Result<Snapshots> OpenSnapshots(const Invocation& inv) {
  auto cfg = inv.LoadConfig();
  if (!cfg) return Fail(cfg.error());
  auto database = OpenServerDatabase(*cfg, Missing::kRefuse);
  if (!database) return Fail(database.error());
  db::DB& db = **database;
  auto pair = FindPair(db, inv.args.positional[0]);
  if (!pair) return Fail(pair.error());
  auto source = ReadMachine(db, pair->SourceMachineID);
  if (!source) return Fail(source.error());
  auto dest = ReadMachine(db, pair->DestMachineID);
  if (!dest) return Fail(dest.error());
  // A null pointer stands for an end without a machine, that is, the server.
  const syncengine::SnapshotTarget target =
      syncengine::WrittenSide(*pair, *source ? &**source : nullptr, *dest ? &**dest : nullptr);
  std::optional<models::Machine> machine;
  // Copied so that the returned Snapshots holds its own machine and does not lean on the locals
  // read above.
  if (target.machine) machine = *target.machine;
  auto side = SideOf(db, *cfg, machine);
  if (!side) return Fail(side.error());
  // Nothing is to be created here: looking at snapshots must not leave a new folder behind.
  auto listing = side->List({}, target.path, /*create=*/false);
  if (!listing) return Fail(listing.error());
  // Mode off gives just a warning, since snapshots made earlier can still be listed and restored.
  // Failing to read the settings skips the warning and does not stop the command.
  if (auto settings = models::PairSettingsRepository(db).Get(pair->ID);
      settings && !settings->Snapshots) {
    Warn("snapshot mode is off for pair " + std::to_string(pair->ID) + " (" + pair->Name + ")");
  }
  // The moves come last because the warning above still needs the pair and the database.
  return Snapshots{.cfg = std::move(*cfg),
                   .db = std::move(*database),
                   .pair = std::move(*pair),
                   .machine = std::move(machine),
                   .side = std::move(*side),
                   .listing = std::move(*listing)};
}

// One snapshot folder. The time is parsed from the folder's name, not taken from the file system,
// and `complete` is false for a name in the partial form.
struct Entry {
  std::string name;
  std::chrono::sys_seconds time;
  bool complete;
};

// The snapshot folders, newest first.
std::vector<Entry> Entries(const syncengine::SnapshotListing& listing) {
  // A name that parses in neither form is left out, so unrelated folders beside the snapshots do
  // not show up.
  std::vector<Entry> entries;
  for (const std::string& name : listing.directories) {
    if (auto t = syncengine::ParseSnapshotName(name)) entries.push_back({name, *t, true});
    if (auto t = syncengine::ParsePartialName(name)) entries.push_back({name, *t, false});
  }
  // FindSnapshot relies on this order to find the newest one first.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.time > b.time; });
  return entries;
}

// "latest" is the newest complete snapshot; any other name must be there.
Result<Entry> FindSnapshot(const Snapshots& s, std::string_view name) {
  for (const Entry& e : Entries(s.listing)) {
    // With a partial snapshot from 12:00 and a complete one from 11:00, "latest" skips the first
    // and gives the second. A name given in full can match a partial snapshot, so a caller that
    // needs a complete one has to test `complete` itself.
    if (name == syncengine::kLatestName ? e.complete : e.name == name) return e;
  }
  return Fail("no snapshot " + std::string(name) + " in " + s.listing.root + " on " +
              s.side.name());
}

std::string Age(std::chrono::seconds age) {
  using namespace std::chrono;
  // A snapshot's time can lie ahead of this clock, for instance when another machine's clock named
  // it.
  if (age < seconds(0)) return "in the future";
  const auto d = duration_cast<days>(age);
  const auto h = duration_cast<hours>(age - d);
  const auto m = duration_cast<minutes>(age - d - h);
  // Shows the two largest units and cuts off the rest: 93784 seconds are 1 day, 2 hours, 3 minutes
  // and 4 seconds and give "1d 2h". 45 seconds give "0m".
  if (d.count() > 0) return std::to_string(d.count()) + "d " + std::to_string(h.count()) + "h";
  if (h.count() > 0) return std::to_string(h.count()) + "h " + std::to_string(m.count()) + "m";
  return std::to_string(m.count()) + "m";
}

// Runs `argv`, its output going to the terminal as it comes; gives the
// command's exit status as tidewellctl's.
int RunOnTerminal(const std::vector<std::string>& argv) {
  auto status = syncengine::RunWithOutput({}, argv, [](int stream, std::string_view block) {
    std::fwrite(block.data(), 1, block.size(), stream == 1 ? stdout : stderr);
    // Flushed after every block, or rsync's progress would sit in the buffer instead of showing as
    // it comes.
    std::fflush(stream == 1 ? stdout : stderr);
    return true;
  });
  if (!status) return Failed(status.error());
  // A nonzero status goes through Failed, and its number appears in the message.
  if (*status != 0) {
    return Failed(Error(argv.front() + " ended with status " + std::to_string(*status)));
  }
  return kOk;
}

// A path inside a snapshot: relative, without "." or ".." parts; a
// trailing "/" stays (rsync then copies the folder's content, not the
// folder).
Result<std::string> InsidePath(std::string_view path) {
  // Rebuilds the path from its parts: "/a//b/./c/" becomes "a/b/c/". A leading "/" is dropped, so
  // an absolute path is taken as relative to the snapshot.
  std::string cleaned;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    // Refused outright rather than resolved, so "a/../b" fails too although it would end up
    // inside.
    if (part == "..") return Fail("PATH must stay inside the snapshot: " + std::string(path));
    if (!part.empty() && part != ".") cleaned += (cleaned.empty() ? "" : "/") + std::string(part);
    start = slash + 1;
  }
  // "/" and "./" leave nothing and stay empty, which the restore takes as the whole snapshot.
  if (!cleaned.empty() && path.ends_with('/')) cleaned += '/';
  return cleaned;
}

Result<models::Machine> FindMachine(db::DB& db, std::string_view text) {
  const models::MachineRepository machines(db);
  // An id is tried before a name. When no machine has that id, the search goes on by name, so a
  // machine named "42" can still be found; any other database error ends it.
  if (auto id = ParseId(text)) {
    auto machine = machines.GetByID(*id);
    if (machine) return machine;
    if (!machine.error().is(db::kNoRows)) return Fail(machine.error());
  }
  auto all = machines.GetAll();
  if (!all) return Fail(Error::wrap("reading machines", all.error()));
  std::optional<models::Machine> found;
  for (auto& m : *all) {
    // The loop goes on after a match in order to notice a second machine of the same name. Taking
    // the first would make the restore's target a matter of chance.
    if (m.Name != text) continue;
    if (found)
      return Fail("several machines are named \"" + std::string(text) + "\"; name one by its id");
    found = std::move(m);
  }
  if (!found) return Fail("no machine with the id or name \"" + std::string(text) + "\"");
  return std::move(*found);
}

// Whether the folder `dir` on `side` is missing or empty.
Result<bool> EmptyOrMissing(const SnapshotSide& side, const std::string& dir) {
  // On the server the file system is asked directly; on a machine a small shell script answers
  // through its exit status.
  if (!side.remote()) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return true;
    if (!std::filesystem::is_directory(dir, ec)) return Fail(dir + " is not a folder");
    const bool empty = std::filesystem::is_empty(dir, ec);
    if (ec) return Fail("reading " + dir + ": " + ec.message());
    return empty;
  }
  const std::string q = syncengine::ShellQuote(dir);
  // The script ends with 0 for a missing or empty folder, 1 for one with content and 2 for
  // something that is not a folder. ls -A lists hidden files as well, so a folder holding just
  // those counts as not empty. Any other status is reported as a failed check.
  auto ran = syncengine::RunCaptured(
      {}, side.Command(std::vector<std::string>{"sh", "-c",
                                                "if [ ! -e " + q + " ]; then exit 0; fi; [ -d " +
                                                    q + " ] || exit 2; [ -z \"$(ls -A " + q +
                                                    ")\" ] || exit 1"}));
  if (!ran) return Fail(ran.error());
  // These numbers mirror the exits in the script above; change both together.
  if (ran->exitCode == 0) return true;
  if (ran->exitCode == 1) return false;
  if (ran->exitCode == 2) return Fail(dir + " on " + side.name() + " is not a folder");
  return Fail("checking " + dir + " on " + side.name() + ": " + ran->err);
}

// The deletion guard over a restore with --mirror: the same transfer as a
// dry run, judged by the pair's guard rules (without its marker: the source
// is a snapshot). Fails with the refusal, or when the preview gave no
// figures. `machine` is the side rsync reaches over ssh, if any.
Result<void> GuardMirrorRestore(const Snapshots& s, const std::optional<models::Machine>& machine,
                                const std::string& source, const std::string& dest) {
  // With the guard switched off in the configuration the restore goes ahead without a preview.
  if (!s.cfg.Safety.Guard) return {};
  // Stays empty when both ends are on the server, as no ssh key is needed then.
  std::string keyPath;
  if (machine) {
    auto key = syncengine::MachineKeyPath(*s.db, s.cfg.SSHDir(), &*machine);
    if (!key) return Fail(key.error());
    keyPath = std::move(*key);
  }
  syncengine::RsyncConfig transfer;
  transfer.ID = s.pair.ID;
  transfer.Name = s.pair.Name;
  // The direction and flags have to match what the restore itself runs, rsync -a with --delete, or
  // the figures would describe another transfer.
  transfer.Direction = "mirror";
  transfer.RsyncFlags = "-a";
  transfer.Source = source;
  transfer.Dest = dest;
  transfer.RemotePort = machine ? machine->Port : 22;
  auto counts =
      syncengine::RunPreview({}, syncengine::RsyncRunner(s.cfg.SSHDir(), keyPath), transfer);
  // Without figures nothing can be judged, so the restore is refused rather than let through.
  if (!counts) return Fail(syncengine::NoFiguresReason("mirror", counts.error().message()));
  auto settings = models::PairSettingsRepository(*s.db).Get(s.pair.ID);
  if (!settings) return Fail(Error::wrap("reading the pair's guard settings", settings.error()));
  syncengine::GuardRules rules = syncengine::ResolveGuardRules(s.cfg.Safety, settings->Guard);
  // Cleared because a snapshot is not the pair's usual source and need not hold the marker file.
  rules.SourceMarker.clear();
  Print(syncengine::PreviewSummary(*counts) + "\n");
  const syncengine::GuardVerdict verdict =
      syncengine::JudgeDeletions({.Counts = *counts,
                                  .MarkerPresent = std::nullopt,
                                  .Allowed = false,
                                  .Verb = "mirror",
                                  .Destination = dest},
                                 rules);
  if (!verdict.Refused) return {};
  // The names are printed on a refusal alone, to show what the reason is about.
  for (const std::string& name : counts->FirstDeletions) Print("would delete: " + name + "\n");
  return Fail(verdict.Reason);
}

}  // namespace

int SnapshotList(const Invocation& inv) {
  auto snapshots = OpenSnapshots(inv);
  if (!snapshots) return Failed(snapshots.error());
  // Cut to whole seconds, the precision of the times in snapshot names, so the ages are whole
  // seconds too.
  const auto now = std::chrono::floor<std::chrono::seconds>(Now());
  const std::chrono::sys_seconds at(now.time_since_epoch());
  const std::vector<Entry> entries = Entries(snapshots->listing);
  // The JSON form gives the age as a plain number, which is negative for a time ahead of the
  // clock; the table writes "in the future" there.
  if (inv.args.Has("json")) {
    Json out = Json::array();
    for (const Entry& e : entries) {
      out.push_back(Json{{"name", e.name},
                         {"time", FormatRfc3339(Time(e.time))},
                         {"age_seconds", (at - e.time).count()},
                         {"complete", e.complete}});
    }
    Print(DumpJson(out) + "\n");
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(entries.size());
  for (const Entry& e : entries) {
    rows.push_back({e.name, Age(at - e.time), e.complete ? "complete" : "partial"});
  }
  Print(snapshots->listing.root + " on " + snapshots->side.name() + "\n");
  Print(RenderTable({"SNAPSHOT", "AGE", "STATE"}, rows));
  return kOk;
}

int SnapshotDiff(const Invocation& inv) {
  auto snapshots = OpenSnapshots(inv);
  if (!snapshots) return Failed(snapshots.error());
  // Partial snapshots are accepted here: they can be compared by giving their full name.
  auto a = FindSnapshot(*snapshots, inv.args.positional[1]);
  if (!a) return Failed(a.error());
  auto b = FindSnapshot(*snapshots, inv.args.positional[2]);
  if (!b) return Failed(b.error());
  // Both folders are under this root, so rsync runs on the side that holds them. B is the source
  // and A the destination, which makes a file found just in B "added" and one found just in A
  // "removed". The -n keeps A unchanged, and the trailing slashes compare the contents of the two
  // folders.
  const std::string& root = snapshots->listing.root;
  Print("from " + a->name + " to " + b->name +
        " (\">f+++++++++\" added, \">f.\" changed, \"*deleting\" removed):\n");
  std::fflush(stdout);
  // rsync lists what it would change to make A into B.
  return RunOnTerminal(snapshots->side.Command(std::vector<std::string>{
      "rsync", "-ani", "--delete", syncengine::JoinSnapshotPath(root, b->name) + "/",
      syncengine::JoinSnapshotPath(root, a->name) + "/"}));
}

// The options and PATH are checked first, since opening the snapshots can mean reaching another
// machine. Then come the snapshot, the target and its content, and the deletion guard for
// --mirror; the transfer itself is the last step.
int SnapshotRestore(const Invocation& inv) {
  const auto& words = inv.args.positional;
  auto to = inv.args.options.find("to");
  if (to == inv.args.options.end() || to->second.empty()) {
    return UsageError(*inv.command, "--to [MACHINE:]DIR is required");
  }
  auto inside = InsidePath(words.size() > 2 ? words[2] : "");
  if (!inside) return UsageError(*inv.command, inside.error().message());

  auto snapshots = OpenSnapshots(inv);
  if (!snapshots) return Failed(snapshots.error());
  auto snapshot = FindSnapshot(*snapshots, words[1]);
  if (!snapshot) return Failed(snapshot.error());
  // "latest" always passes this; it stops a partial snapshot that was named in full.
  if (!snapshot->complete) {
    return Failed(Error(snapshot->name + " is not complete (its run failed or was cancelled)"));
  }

  // The target: MACHINE:DIR when the part before the first ":" holds no
  // "/", otherwise a folder of the server.
  std::optional<models::Machine> targetMachine;
  std::string dir = to->second;
  // "nas:/srv/out" names the machine "nas", while "/srv/a:b" has a "/" before the colon and is a
  // server folder. A relative folder with a colon in its name can be written "./a:b".
  if (const size_t colon = dir.find(':');
      colon != std::string::npos && dir.substr(0, colon).find('/') == std::string::npos) {
    auto machine = FindMachine(*snapshots->db, dir.substr(0, colon));
    if (!machine) return Failed(machine.error());
    targetMachine = std::move(*machine);
    dir = dir.substr(colon + 1);
    if (dir.empty()) return UsageError(*inv.command, "--to MACHINE:DIR names no folder");
  } else {
    auto absolute = os::AbsPath(dir);
    if (!absolute) return Failed(absolute.error());
    dir = *absolute;
  }
  // Compared by id, as names need not be unique. It is false when both ends are on the server, so
  // that case is tested separately below.
  const bool sameMachine =
      targetMachine && snapshots->machine && targetMachine->ID == snapshots->machine->ID;
  // The snapshots and the target are on two different machines, a pair of remote ends that rsync
  // does not take.
  if (targetMachine && snapshots->machine && !sameMachine) {
    return Failed(Error("the snapshots are on " + snapshots->side.name() +
                        ", the target on machine " + targetMachine->Name +
                        ": rsync cannot copy between two machines; restore to the server or to " +
                        snapshots->side.name()));
  }
  auto targetSide = SideOf(*snapshots->db, snapshots->cfg, targetMachine);
  if (!targetSide) return Failed(targetSide.error());

  auto empty = EmptyOrMissing(*targetSide, dir);
  if (!empty) return Failed(empty.error());
  // Asked before anything is copied, because files of the same name would be replaced.
  if (!*empty && !inv.args.Has("overwrite")) {
    return Failed(Error("the target folder " + dir + " on " + targetSide->name() +
                        " is not empty; give --overwrite to restore into it"));
  }
  if (!targetSide->remote()) {
    if (auto made = os::MakeDirs(dir, 0777); !made) return Failed(made.error());
  }

  std::string source = syncengine::JoinSnapshotPath(snapshots->listing.root, snapshot->name);
  // For the whole snapshot the "/" makes rsync copy its content and not a folder named after it.
  // With a PATH the operator decides: "etc" arrives as DIR/etc, "etc/" puts its content straight
  // into DIR.
  source = inside->empty() ? source + "/" : syncengine::JoinSnapshotPath(source, *inside);
  std::vector<std::string> args{"rsync", "-a"};
  if (inv.args.Has("dry-run")) {
    // -n makes rsync change nothing and -i lists what it would change.
    args.insert(args.end(), {"-n", "-i"});
  } else {
    args.emplace_back("--info=progress2");
  }
  // Files at the target that the snapshot lacks stay, unless asked.
  if (inv.args.Has("mirror")) args.emplace_back("--delete");

  std::vector<std::string> argv;
  if (sameMachine || (!targetMachine && !snapshots->machine)) {
    // Both on one side: rsync runs there.
    if (inv.args.Has("mirror") && sameMachine && snapshots->cfg.Safety.Guard) {
      return Failed(Error("--mirror onto " + snapshots->side.name() +
                          ", which holds the snapshots, cannot be previewed for the deletion "
                          "guard; restore to the server, or without --mirror"));
    }
    if (inv.args.Has("mirror") && !sameMachine) {
      // No machine is passed, as both ends are on the server here.
      if (auto guarded = GuardMirrorRestore(*snapshots, std::nullopt, source, dir + "/");
          !guarded) {
        return Failed(guarded.error());
      }
    }
    args.insert(args.end(), {source, dir + "/"});
    argv = snapshots->side.Command(args);
  } else {
    // Exactly one end is on a machine in this branch: both on the server or on one machine was
    // handled above, and two different machines were refused earlier. RemoteShell is therefore
    // asked of the remote end.
    const SnapshotSide& remote = snapshots->machine ? snapshots->side : *targetSide;
    const std::string from = snapshots->side.Operand(source);
    const std::string to = targetSide->Operand(dir + "/");
    if (inv.args.Has("mirror")) {
      // The same operands as in the real transfer are judged, along with whichever machine is set.
      if (auto guarded = GuardMirrorRestore(
              *snapshots, snapshots->machine ? snapshots->machine : targetMachine, from, to);
          !guarded) {
        return Failed(guarded.error());
      }
    }
    // Inserted right behind "rsync", so the options stay ahead of the two operands added next.
    args.insert(args.begin() + 1, {"-e", *remote.RemoteShell()});
    args.push_back(from);
    args.push_back(to);
    argv = std::move(args);
  }
  Print("restoring " + snapshot->name + (inside->empty() ? "" : "/" + *inside) + " from " +
        snapshots->side.name() + " to " + dir + " on " + targetSide->name() +
        (inv.args.Has("dry-run") ? " (dry run: nothing is written)" : "") + "\n");
  std::fflush(stdout);
  return RunOnTerminal(argv);
}

}  // namespace tidewell::ctl
