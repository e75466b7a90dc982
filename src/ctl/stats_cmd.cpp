// stats [PAIR] [-since 30d] [-json]
#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/run_stats.h"
#include "ctl/run_times.h"
#include "ctl/table.h"
#include "models/job_stats.h"
#include "models/time_json.h"

namespace tidewell::ctl {
namespace {

// An absent figure becomes JSON null instead of 0, so a reader can tell "no data" from a real
// zero, and the key stays in the object.
Json OrNull(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// `show` runs only when there is a value: a real 0 is still formatted, while an absent one gives
// "-".
std::string Show(const std::optional<int64_t>& v, std::string (*show)(int64_t)) {
  return v ? show(*v) : "-";
}

}  // namespace

int Stats(const Invocation& inv) {
  // Without -since the window is 24 * 30 = 720 hours, which is 30 days.
  std::chrono::hours since = std::chrono::hours(24 * 30);
  if (auto it = inv.args.options.find("since"); it != inv.args.options.end()) {
    // The option is checked before the database is opened, so a bad length ends in a usage error
    // without touching any data.
    auto parsed = ParseSince(it->second);
    if (!parsed) {
      return UsageError(*inv.command,
                        "-since wants a length such as 30d, 12h or 2w, not \"" + it->second + "\"");
    }
    since = *parsed;
  }
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  const models::JobStatsRepository repo(**database);
  auto summaries = repo.PairSummaries();
  if (!summaries) return Failed(Error::wrap("reading sync pairs", summaries.error()));
  // Stays empty when no PAIR is given, and the loop then reports each pair. A failed lookup ends
  // the command instead of giving an empty report.
  std::optional<int64_t> only;
  if (!inv.args.positional.empty()) {
    auto pair = FindPair(**database, inv.args.positional[0]);
    if (!pair) return Failed(pair.error());
    only = pair->ID;
  }
  // Computed once, before the loop, so that the pairs are measured over the same window.
  const Time from = Now() - since;

  Json out = Json::array();
  std::vector<std::vector<std::string>> rows;
  for (const models::PairRunSummary& pair : *summaries) {
    if (only && pair.SyncPairID != *only) continue;
    // Nothing is printed until the loop is done, so a failed read here leaves no partial report on
    // standard output.
    auto runs = repo.FinishedSince(pair.SyncPairID, from);
    if (!runs) return Failed(Error::wrap("reading jobs", runs.error()));
    const RunStats s = Summarise(*runs);
    if (inv.args.Has("json")) {
      // The counts, durations and byte figures cover the -since window only; last_success_at comes
      // from the pair's summary, which is read without that limit, and may be older.
      out.push_back(Json{
          {"id", pair.SyncPairID},
          {"name", pair.Name},
          {"runs", s.runs},
          {"successes", s.successes},
          {"failures", s.failures},
          {"median_duration_seconds", OrNull(s.medianSeconds)},
          {"longest_duration_seconds", OrNull(s.longestSeconds)},
          {"bytes_sent_total", OrNull(s.bytesSentTotal)},
          {"last_bytes_sent", OrNull(s.lastBytesSent)},
          {"last_success_at", models::TimeOrNull(pair.LastSuccessAt)},
      });
      continue;
    }
    // The cells must stay in the order of the header given to RenderTable below.
    rows.push_back({std::to_string(pair.SyncPairID), pair.Name, std::to_string(s.runs),
                    std::to_string(s.successes), std::to_string(s.failures),
                    Show(s.medianSeconds, ShowDuration), Show(s.longestSeconds, ShowDuration),
                    Show(s.bytesSentTotal, ShowBytes), Show(s.lastBytesSent, ShowBytes),
                    pair.LastSuccessAt ? ShowUtc(*pair.LastSuccessAt) : "never"});
  }
  if (inv.args.Has("json")) {
    Print(DumpJson(out) + "\n");
  } else {
    Print(RenderTable({"ID", "PAIR", "RUNS", "OK", "FAILED", "MEDIAN", "LONGEST", "SENT",
                       "LAST SENT", "LAST SUCCESS"},
                      rows));
  }
  return kOk;
}

}  // namespace tidewell::ctl
