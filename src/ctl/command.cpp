/*
 * Describes tidewellctl's commands in one table and gives the commands and the dispatcher their
 * shared helpers for configuration, help and output. The dispatcher finds an entry by name, parses
 * the words after it against the entry's options, checks the argument count against its limits and
 * calls its function with an Invocation. A command that needs the configuration calls LoadConfig
 * on that Invocation. Failed and UsageError print to standard error and give back the exit status,
 * so a caller ends with `return Failed(...)`; Print writes results to standard output.
 */
#include "ctl/command.h"

#include <cstdio>

#include "common/path.h"
#include "ctl/commands.h"

namespace tidewell::ctl {
namespace {

// Copied into the entry of each command that takes -json. The table is built on the first call of
// Table(), which must not come from another file's static initialiser, where this object may not
// be built yet.
const OptionSpec kJson{"json"};

// Name matching, parsing, counting and the help all read these entries. A first word followed by a
// space makes a group, and the dispatcher then looks up two words only: a one-word command
// `schedule` beside `schedule add` could not be reached. The two numbers bound the positional
// arguments, options not counted: `snapshot restore` has 2 and 3 for PAIR SNAPSHOT [PATH], while
// --to is an option. `CRON` in a synopsis also turns on the advice to quote the expression when
// too many arguments come.
const std::vector<Command>& Table() {
  // Built once and kept until the program exits. The dispatcher holds pointers to entries and the
  // text fields are views, so the vector must stay unchanged afterwards and a text must not come
  // from a temporary string. `{"n", true}` declares an option that takes a value, `{"disabled"}` a
  // plain switch.
  static const std::vector<Command> commands = {
      {"schedule list",
       "[-json]",
       "every schedule with its next run and the last job of its pair",
       "Lists every schedule: id, sync pair (id and name), expression, enabled, the\n"
       "next run in UTC and in the local zone, and the last job of the pair with\n"
       "its status. A row that cannot be read (written by SQL with a next run the\n"
       "time reader refuses, or an enabled flag other than 0 and 1) is named with\n"
       "the cause, as {\"id\", \"error\"} with -json; schedule set, enable and disable\n"
       "work on such a row and so repair it.\n",
       {kJson},
       0,
       0,
       ScheduleList},
      {"schedule add",
       "PAIR CRON [-disabled]",
       "add a cron schedule to a sync pair",
       "PAIR is the sync pair's id or its exact name. CRON is five fields, given as\n"
       "one quoted argument: minute hour day-of-month month day-of-week, such as\n"
       "'0 3 * * *' for 03:00 every day, or '*/15 * * * 1-5' for every fifteen\n"
       "minutes on weekdays (0 = Sunday). The server evaluates schedules in UTC.\n"
       "The first run is the first matching whole minute from now; with -disabled\n"
       "the schedule is stored but does not run until `schedule enable`.\n"
       "Prints the new id and the next three runs.\n",
       {{"disabled"}},
       2,
       2,
       ScheduleAdd},
      {"schedule set",
       "ID CRON",
       "change a schedule's expression",
       "Stores the new expression and recomputes the next run from now.\n",
       {},
       2,
       2,
       ScheduleSet},
      {"schedule enable",
       "ID",
       "let a schedule run again",
       "Recomputes the next run from now, so a schedule that was disabled for long\n"
       "does not fire at once for the runs it missed.\n",
       {},
       1,
       1,
       ScheduleEnable},
      {"schedule disable",
       "ID",
       "stop a schedule without removing it",
       "The schedule stays in place and runs again after `schedule enable`.\n",
       {},
       1,
       1,
       ScheduleDisable},
      {"schedule remove",
       "ID",
       "delete a schedule",
       "Deletes the schedule's row.\n",
       {},
       1,
       1,
       ScheduleRemove},
      {"schedule next",
       "CRON [-n N] [-json]",
       "show when an expression would run",
       "Prints the next N (default 5) runs of CRON in UTC and in the local zone.\n"
       "It reads no configuration and touches no data directory.\n",
       {{"n", true}, kJson},
       1,
       1,
       ScheduleNext},
      {"passwd",
       "[USER]",
       "set a user's password",
       "Sets the password of USER: by default the configured administrator\n"
       "(TIDEWELL_ADMIN_USER), else \"admin\". The account is created, as an\n"
       "administrator, when it does not exist. The password is read twice without\n"
       "echo from a terminal, or once (one line) from standard input when that is\n"
       "not a terminal:  printf '%s\\n' \"$pw\" | tidewellctl passwd\n"
       "Sign-ins made before keep working until their tokens expire.\n",
       {},
       0,
       1,
       Passwd},
      {"backup",
       "DIR",
       "copy the server's state while it runs",
       "Makes the new directory DIR (mode 0700; it must not exist) and writes into\n"
       "it a consistent copy of app.db, taken with SQLite's online backup and then\n"
       "checked with PRAGMA integrity_check, and the ssh/ folder with its file\n"
       "modes. Job log files are not copied. DIR/RESTORE holds the steps that\n"
       "restore the backup into this data directory: stop the server, delete\n"
       "app.db-wal and app.db-shm, copy app.db and ssh/ back, give the data\n"
       "directory to its owner (chown -R), start the server.\n",
       {},
       1,
       1,
       Backup},
      {"status",
       "[-max-age HOURS] [-json]",
       "the health of every sync pair, for monitoring",
       "One line per sync pair: its last finished run with status and error code,\n"
       "and its last success. Exits with 1 when an enabled pair's last run failed,\n"
       "when a run of it was cut short by the server's shutdown or crash\n"
       "(cancelled_shutdown) and no run has succeeded since, or, with -max-age,\n"
       "when an enabled pair has no success in the last HOURS hours; the reasons\n"
       "go to standard error.\n",
       {{"max-age", true}, kJson},
       0,
       0,
       Status},
      {"pair guard",
       "PAIR [OPTIONS]",
       "show or set a sync pair's deletion guard",
       "Options: -max-delete-percent N|off, -min-delete-files N, -marker NAME|none,\n"
       "-empty-source refuse|allow.\n"
       "Without options, shows the values the deletion guard applies to PAIR (its\n"
       "id or exact name); those marked (configuration) come from the safety:\n"
       "section. With options, stores the pair's own values first; the value\n"
       "default puts one back to the configuration's. A run that can delete is refused when it\n"
       "would delete more than max-delete-percent of the destination's entries and\n"
       "at least min-delete-files of them, when the source holds nothing while the\n"
       "destination holds entries (empty-source refuse), or when the file named by\n"
       "marker is missing from the root of the source. The server reads the values\n"
       "at each run.\n",
       {{"max-delete-percent", true},
        {"min-delete-files", true},
        {"marker", true},
        {"empty-source", true}},
       1,
       1,
       PairGuard},
      {"pair allow-deletes",
       "PAIR",
       "let the next run of a pair delete past the guard's thresholds",
       "The next run of PAIR (manual or scheduled) that starts within 24 hours may\n"
       "delete more than max-delete-percent; its preview still runs and is logged,\n"
       "an empty source or a missing marker is still refused, and the allowance is\n"
       "used up by that run whatever its outcome. For a planned reorganisation.\n",
       {},
       1,
       1,
       PairAllowDeletes},
      {"pair stale",
       "PAIR HOURS|off|default",
       "set the dead-man's switch of one sync pair",
       "The server sends \"pair.stale\" through the notification channels when PAIR\n"
       "(an id or exact name) has had no success for HOURS hours (counted from its\n"
       "first run when it never succeeded), again every HOURS while it lasts, and\n"
       "\"pair.recovered\" when it is stale no more. off turns it off for this pair;\n"
       "default goes back to notify.stale_after_hours. Takes effect at the next\n"
       "minute without a restart.\n",
       {},
       2,
       2,
       PairStale},
      {"stats",
       "[PAIR] [-since 30d] [-json]",
       "runs, durations and bytes sent of every sync pair",
       "Per sync pair (or only PAIR, an id or exact name), over the jobs that ended\n"
       "in the last 30 days or the -since length (such as 12h, 30d, 2w): runs,\n"
       "successes, failures, the median and longest duration of the successful\n"
       "runs, the bytes sent in total and by the last run (as rsync reported them;\n"
       "\"-\" when its output did not say), and the last success ever.\n",
       {{"since", true}, kJson},
       0,
       1,
       Stats},
      {"pair snapshots",
       "PAIR on|off [--keep RULES]",
       "keep dated snapshots of what a pair's runs write",
       "With snapshots on, each run of the pair writes a new folder named after its\n"
       "UTC start (2027-01-04T031500Z) inside the folder the run writes to (the\n"
       "destination for push and mirror, the source for pull), hard-linking the\n"
       "files that did not change to the previous snapshot, and points the symlink\n"
       "latest at it. RULES say which snapshots stay, as time buckets in UTC:\n"
       "COUNT UNIT:BUCKET, with UNIT h, d, w, m or y and BUCKET all, hourly, daily,\n"
       "weekly, monthly or yearly; the newest snapshot of each bucket is kept. The\n"
       "default is 24h:all,14d:daily,8w:weekly,24m:monthly,5y:yearly. Without\n"
       "--keep the rules given before stay. Off leaves the snapshots in place.\n",
       {{"keep", true}},
       2,
       2,
       PairSnapshots},
      {"snapshot list",
       "PAIR [-json]",
       "a pair's snapshots, newest first",
       "One line per snapshot folder: its name (the UTC time its run started), its\n"
       "age, and whether it is complete or partial (a run that failed or was\n"
       "cancelled; the next run resumes it). On a machine the folder is listed over\n"
       "ssh with the server's key and known hosts.\n",
       {kJson},
       1,
       1,
       SnapshotList},
      {"snapshot diff",
       "PAIR A B",
       "what changed from snapshot A to snapshot B",
       "Runs rsync -ani --delete from B onto A, which changes nothing and lists what\n"
       "was added, changed and removed between them. A and B are snapshot names or\n"
       "latest.\n",
       {},
       3,
       3,
       SnapshotDiff},
      {"snapshot restore",
       "PAIR SNAPSHOT [PATH] --to [MACHINE:]DIR [--dry-run] [--overwrite] [--mirror]",
       "copy a snapshot, or a file or folder of it, back",
       "Copies the snapshot SNAPSHOT (a name or latest), or only PATH inside it, into\n"
       "the folder DIR on the server or on MACHINE (its name or id), with rsync, the\n"
       "server's keys and known hosts, showing progress. PATH keeps its own name\n"
       "inside DIR; without PATH the snapshot's content goes into DIR. A DIR that\n"
       "is not empty is refused unless --overwrite. Nothing at DIR is deleted\n"
       "unless --mirror, which removes what the snapshot lacks after the deletion\n"
       "guard has judged its preview as for a pair's mirror. --dry-run lists\n"
       "what would be copied and writes nothing. The snapshots and DIR must not be\n"
       "on two different machines.\n",
       {{"to", true}, {"dry-run"}, {"overwrite"}, {"mirror"}},
       2,
       3,
       SnapshotRestore},
  };
  return commands;
}

}  // namespace

std::span<const Command> Commands() { return Table(); }

// Three cases: `-config a.yaml`, with or without -data-dir, gives a.yaml; `-data-dir /srv/tw`
// alone gives an empty view; neither option gives kSystemConfigPath. An empty value counts as not
// given. The view may point into configPath, so it must not outlive this Invocation or a change to
// that string.
std::string_view Invocation::ConfigPath() const {
  // Without -config or -data-dir the package's configuration says where the
  // data is, so the tool finds an installed server's data by itself; a
  // missing file is no error, as for the server.
  return configPath.empty() && dataDir.empty() ? kSystemConfigPath : std::string_view(configPath);
}

// Loads the file that ConfigPath names, then lays the data directory option over the result. Each
// call loads anew. Both ways to fail carry the prefix "config error", which Failed prints after
// the program's name.
Result<config::Config> Invocation::LoadConfig() const {
  auto cfg = config::Load(ConfigPath(), "", "");
  if (!cfg) return Fail(Error::wrap("config error", cfg.error()));
  // What the command line names wins over the environment and the file.
  if (!dataDir.empty()) {
    // Made absolute first, so that a relative `-data-dir data` does not leave later paths, and the
    // messages that name them, tied to the working directory.
    auto abs = os::AbsPath(dataDir);
    if (!abs) return Fail(Error::wrap("config error", abs.error()));
    cfg->DataDir = std::move(*abs);
  }
  return cfg;
}

// Joins the usage line, an empty line and the details; for `schedule remove` it begins "Usage:
// tidewellctl [global options] schedule remove ID". No line feed is added at the end, so details
// must bring its own. The same text serves `help COMMAND` and -h on standard output and UsageError
// on standard error.
std::string CommandHelp(const Command& command) {
  return "Usage: tidewellctl [global options] " + std::string(command.name) + " " +
         std::string(command.synopsis) + "\n\n" + std::string(command.details);
}

// For errors met while a command works, as opposed to wrong calls: no usage text follows. It does
// not end the process, so the caller must return the value itself.
int Failed(const Error& error) {
  std::fprintf(stderr, "tidewellctl: %s\n", error.message().c_str());
  return kFailed;
}

// The dispatcher uses this for options that do not parse and for a wrong argument count, and
// PairGuard for a value it refuses. `schedule enable` without an ID prints "tidewellctl schedule
// enable: missing arguments", an empty line and that command's help.
int UsageError(const Command& command, std::string_view problem) {
  // A string_view need not end in a NUL, so `problem` is printed with its length as the precision,
  // which printf takes as an int. The temporary strings live until fprintf returns.
  std::fprintf(stderr, "tidewellctl %s: %.*s\n\n%s", std::string(command.name).c_str(),
               static_cast<int>(problem.size()), problem.data(), CommandHelp(command).c_str());
  return kUsage;
}

// Gives no status back: the exit status stays the caller's to choose, and the caller goes on.
void Warn(std::string_view text) {
  std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Written by length and not as a format, so a % in a pair's name comes out as it is. No line feed
// is added; the text must hold its own.
void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace tidewell::ctl
