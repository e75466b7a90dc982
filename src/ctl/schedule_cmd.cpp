// schedule list | add | set | enable | disable | remove | next
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/run_times.h"
#include "ctl/table.h"
#include "models/job.h"
#include "models/schedule.h"
#include "models/time_json.h"

namespace tidewell::ctl {
namespace {

constexpr int kAddedRunsShown = 3;
constexpr int kDefaultNextRuns = 5;
// Bounds the -n option of `schedule next`, and with it the number of searches and output rows.
constexpr int kMaxNextRuns = 1000;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string RunLine(Time t) { return "  " + ShowUtc(t) + "   " + ShowLocal(t) + "\n"; }

// How a row that cannot be read is put right.
constexpr std::string_view kRepairHint =
    "The server skips such rows. `schedule set ID CRON` and `schedule enable ID` store a new "
    "next run; `schedule enable ID` and `schedule disable ID` a new enabled flag.";

Error NoSchedule(int64_t id) { return Error("no schedule with id " + std::to_string(id)); }

// Runs `change` on the schedule the first argument names and, when it
// changed a row, prints "schedule <id> <done>" and what `change` adds.
// `change` gives the rows changed, or its own exit status through `status`.
int ChangeSchedule(const Invocation& inv, std::string_view done,
                   const std::function<Result<int64_t>(const models::ScheduleRepository&, int64_t,
                                                       std::string& more, int& status)>& change) {
  // An id that does not parse is a usage error, found before the configuration is loaded or the
  // database opened.
  auto id = ParseId(inv.args.positional[0]);
  if (!id) return UsageError(*inv.command, "not a schedule id: " + inv.args.positional[0]);
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  std::string more;
  int status = kOk;
  const models::ScheduleRepository schedules(**database);
  auto changed = change(schedules, *id, more, status);
  // Checked before the result, because a callback that has already printed its refusal sets the
  // status and returns a count of 0, which would otherwise be reported as a missing schedule.
  if (status != kOk) return status;
  if (!changed) return Failed(changed.error());
  // No changed row means that no row has this id. The callbacks rely on this instead of looking
  // the schedule up first.
  if (*changed == 0) return Failed(NoSchedule(*id));
  Print("schedule " + std::to_string(*id) + " " + std::string(done) + "\n" + more);
  // A row written from outside may hold more than one fault; say what is left.
  if (auto now = schedules.GetByID(*id); !now && !now.error().is(db::kNoRows)) {
    Warn("schedule " + std::to_string(*id) + " still cannot be read: " + now.error().message() +
         "\n" + std::string(kRepairHint));
  }
  return kOk;
}

}  // namespace

// Readable rows get the full entry and table line, unreadable ones only an id and the cause, so
// one damaged row does not hide the others. The JSON and the table are built in the same pass.
int ScheduleList(const Invocation& inv) {
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  db::DB& db = **database;
  auto schedules = models::ScheduleRepository(db).GetAll();
  if (!schedules) return Failed(Error::wrap("reading schedules", schedules.error()));
  const models::SyncPairRepository pairs(db);
  const models::JobRepository jobs(db);

  // The JSON entries by id, the unreadable rows among the others.
  std::map<int64_t, Json> entries;
  std::vector<std::vector<std::string>> rows;
  for (const models::Schedule& s : schedules->Readable) {
    auto pair = pairs.GetByID(s.SyncPairID);
    // A missing pair is tolerated: the schedule is still listed, with an empty pair name and the
    // pair shown as not enabled in the JSON. Other errors end the command.
    if (!pair && !pair.error().is(db::kNoRows)) return Failed(pair.error());
    // Looked up by pair, so two schedules of the same pair show the same last job, whichever of
    // them started it.
    auto last = jobs.LatestOfPair(s.SyncPairID);
    if (!last) return Failed(Error::wrap("reading jobs", last.error()));

    const std::string pairName = pair ? pair->Name : "";
    entries[s.ID] = Json{
        {"id", s.ID},
        {"sync_pair_id", s.SyncPairID},
        {"sync_pair_name", pairName},
        {"sync_pair_enabled", pair && pair->Enabled},
        {"cron_expr", s.CronExpr},
        {"enabled", s.Enabled},
        {"next_run_at", models::TimeOrNull(s.NextRunAt)},
        {"next_run_local",
         s.NextRunAt ? Json(FormatRfc3339NanoLocal(*s.NextRunAt)) : Json(nullptr)},
        {"last_job_id", *last ? Json((*last)->ID) : Json(nullptr)},
        {"last_job_status", *last ? Json((*last)->Status) : Json(nullptr)},
    };
    std::string pairCell = std::to_string(s.SyncPairID) + " " + pairName;
    if (pair && !pair->Enabled) pairCell += " (pair disabled)";
    rows.push_back({std::to_string(s.ID), pairCell, s.CronExpr, s.Enabled ? "yes" : "no",
                    s.NextRunAt ? ShowUtc(*s.NextRunAt) : "never (next_run_at is empty)",
                    s.NextRunAt ? ShowLocal(*s.NextRunAt) : "-",
                    *last ? std::to_string((*last)->ID) + " " + (*last)->Status : "-"});
  }
  std::string unreadable;
  for (const models::UnreadableSchedule& u : schedules->Unreadable) {
    // The map is keyed by id, so unreadable rows take their place in id order: readable 1 and 3
    // with unreadable 2 come out as 1, 2, 3.
    entries[u.ID] = Json{{"id", u.ID}, {"error", u.Cause.message()}};
    unreadable +=
        "schedule " + std::to_string(u.ID) + " cannot be read: " + u.Cause.message() + "\n";
  }
  // Returns before the check for an empty list, so a script gets an empty array and not the advice
  // meant for people.
  if (inv.args.Has("json")) {
    Json out = Json::array();
    for (auto& [id, entry] : entries) out.push_back(std::move(entry));
    Print(DumpJson(out) + "\n");
    return kOk;
  }
  // Tests the entries and not the table rows, since a list holding only unreadable schedules is
  // not empty.
  if (entries.empty()) {
    Print("no schedules; add one with: tidewellctl schedule add PAIR '0 3 * * *'\n");
    return kOk;
  }
  if (!rows.empty()) {
    Print(RenderTable(
        {"ID", "PAIR", "CRON", "ENABLED", "NEXT RUN (UTC)", "NEXT RUN (LOCAL)", "LAST JOB"}, rows));
  }
  if (!unreadable.empty()) Print(unreadable + std::string(kRepairHint) + "\n");
  Print("Schedules are evaluated in UTC.\n");
  return kOk;
}

// The expression is checked and its runs computed before the database is opened, so a bad one
// fails without touching the data directory.
int ScheduleAdd(const Invocation& inv) {
  const std::string& pairText = inv.args.positional[0];
  const std::string& cronText = inv.args.positional[1];
  auto expr = ParseCronOrExplain(cronText);
  if (!expr) return kFailed;
  // Also refuses an expression that parses but never matches, such as "0 0 31 2 *". On success
  // there is at least one run, which the use of front() below depends on.
  auto runs = NextRuns(*expr, Now(), kAddedRunsShown);
  if (!runs)
    return Failed(Error::wrap("invalid cron expression \"" + cronText + "\"", runs.error()));

  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  auto pair = FindPair(**database, pairText);
  if (!pair) return Failed(pair.error());
  // Only a warning: the schedule is stored all the same and can wait for its pair.
  if (!pair->Enabled) {
    Warn("sync pair " + std::to_string(pair->ID) + " " + Quoted(pair->Name) +
         " is disabled: the schedule starts no job until the pair is enabled");
  }

  models::Schedule schedule;
  schedule.SyncPairID = pair->ID;
  schedule.CronExpr = cronText;
  // The first run shown is also the one stored. With '0 3 * * *' at 02:59:30 UTC it is 03:00:00
  // the same day; at 03:00:10 it is 03:00:00 the next day.
  schedule.NextRunAt = runs->front();
  // A schedule added as disabled still gets a next run, but ScheduleEnable computes a new one, so
  // the stored time does not matter by then.
  schedule.Enabled = !inv.args.Has("disabled");
  auto id = models::ScheduleRepository(**database).Create(schedule);
  if (!id) return Failed(Error::wrap("adding schedule", id.error()));

  std::string text = "added schedule " + std::to_string(*id) + ": sync pair " +
                     std::to_string(pair->ID) + " " + Quoted(pair->Name) + ", '" + cronText +
                     "', " + (schedule.Enabled ? "enabled" : "disabled") + "\n";
  text += schedule.Enabled ? "The server evaluates schedules in UTC; the next runs:\n"
                           : "The server evaluates schedules in UTC; once enabled (tidewellctl "
                             "schedule enable " +
                                 std::to_string(*id) + "), the next runs would be:\n";
  for (Time t : *runs) text += RunLine(t);
  Print(text);
  return kOk;
}

int ScheduleSet(const Invocation& inv) {
  const std::string& cronText = inv.args.positional[1];
  // The joined text is a temporary that lives until ChangeSchedule returns, which is long enough
  // for the view it takes. The callback may capture by reference for the same reason: it runs
  // within the call.
  return ChangeSchedule(inv, "changed to '" + cronText + "', next run:",
                        [&](const models::ScheduleRepository& schedules, int64_t id,
                            std::string& more, int& status) -> Result<int64_t> {
                          auto expr = ParseCronOrExplain(cronText);
                          // The comma sets the status first and then returns 0 as the row count.
                          // ChangeSchedule leaves on the status, so nothing is printed beyond the
                          // parser's error and hints.
                          if (!expr) return status = kFailed, 0;
                          auto first = FirstRunAfter(*expr, Now());
                          if (!first) return Fail(first.error());
                          // Filled in before the row is written, but printed by ChangeSchedule
                          // only once a row has changed.
                          more = RunLine(*first);
                          // Stores the expression and its next run in one call, so the old next
                          // run is not left beside the new expression.
                          return schedules.SetExpr(id, cronText, *first);
                        });
}

int ScheduleEnable(const Invocation& inv) {
  return ChangeSchedule(
      inv, "enabled, next run:",
      [](const models::ScheduleRepository& schedules, int64_t id, std::string& more,
         int& status) -> Result<int64_t> {
        // The expression alone, so that a row whose other columns cannot be
        // read can still be enabled, and so repaired.
        auto cronText = schedules.GetExpr(id);
        // A missing row is given as 0 rows changed, which ChangeSchedule turns into its "no
        // schedule with id" message.
        if (!cronText && cronText.error().is(db::kNoRows)) return 0;
        if (!cronText) return Fail(cronText.error());
        auto expr = ParseCronOrExplain(*cronText);
        // The stored expression may have been written by other means and is held to the same rules
        // as a new one. The extra hint names the command that replaces it.
        if (!expr) {
          std::fprintf(stderr, "hint: store a valid one with: tidewellctl schedule set %lld CRON\n",
                       static_cast<long long>(id));
          return status = kFailed, 0;
        }
        // Counted from now, so a long-disabled schedule does not fire at once.
        auto first = FirstRunAfter(*expr, Now());
        if (!first) return Fail(first.error());
        more = RunLine(*first);
        return schedules.SetEnabled(id, true, *first);
      });
}

// Neither reads nor parses the expression, so a schedule whose expression is refused can still be
// switched off. No next run is computed either.
int ScheduleDisable(const Invocation& inv) {
  return ChangeSchedule(inv, "disabled",
                        [](const models::ScheduleRepository& schedules, int64_t id, std::string&,
                           int&) { return schedules.SetEnabled(id, false, std::nullopt); });
}

// The check that ChangeSchedule makes afterwards finds no row here, and it stays silent about that
// case.
int ScheduleRemove(const Invocation& inv) {
  return ChangeSchedule(inv, "removed",
                        [](const models::ScheduleRepository& schedules, int64_t id, std::string&,
                           int&) { return schedules.Delete(id); });
}

// Works from the expression alone and opens no database, so an expression can be tried out before
// any server has run.
int ScheduleNext(const Invocation& inv) {
  int count = kDefaultNextRuns;
  if (auto it = inv.args.options.find("n"); it != inv.args.options.end()) {
    const std::string& v = it->second;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), count);
    // Refuses trailing characters ("5x"), overflow and anything outside 1 to 1000. The lower bound
    // also keeps NextRuns from returning an empty list.
    if (ec != std::errc() || end != v.data() + v.size() || count < 1 || count > kMaxNextRuns) {
      return UsageError(*inv.command, "-n wants a whole number from 1 to " +
                                          std::to_string(kMaxNextRuns) + ", not \"" + v + "\"");
    }
  }
  const std::string& cronText = inv.args.positional[0];
  auto expr = ParseCronOrExplain(cronText);
  if (!expr) return kFailed;
  auto runs = NextRuns(*expr, Now(), count);
  if (!runs)
    return Failed(Error::wrap("invalid cron expression \"" + cronText + "\"", runs.error()));

  if (inv.args.Has("json")) {
    Json out = Json::array();
    // Both fields give the same instant, once in UTC and once in the local zone, so they differ
    // only in how it is written.
    for (Time t : *runs)
      out.push_back(Json{{"utc", FormatRfc3339(t)}, {"local", FormatRfc3339NanoLocal(t)}});
    Print(DumpJson(out) + "\n");
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (Time t : *runs) rows.push_back({ShowUtc(t), ShowLocal(t)});
  Print(RenderTable({"UTC", "LOCAL"}, rows));
  Print("The server evaluates schedules in UTC.\n");
  return kOk;
}

}  // namespace tidewell::ctl
