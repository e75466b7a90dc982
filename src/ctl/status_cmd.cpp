// status [-max-age HOURS]
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "config/config.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/run_times.h"
#include "ctl/table.h"
#include "models/job.h"
#include "models/time_json.h"
#include "syncengine/engine.h"

namespace tidewell::ctl {
namespace {

// What is known of one pair. The three jobs are looked up independently, so they may be the same
// run or different ones, and each is empty when no such run exists. `problem` is filled in last,
// because Problem reads the other fields.
struct PairHealth {
  models::SyncPair pair;
  std::optional<models::Job> last;     // the last finished run
  std::optional<models::Job> success;  // the last successful run
  // The last run that a shutdown or a crash of the server cut short.
  std::optional<models::Job> interrupted;
  std::string problem;  // empty when healthy
};

// Why an enabled pair needs attention; empty when it does not.
std::string Problem(const PairHealth& h, std::optional<int64_t> maxAgeHours, Time now) {
  // A disabled pair counts as healthy whatever its runs say, so it cannot make the command fail.
  if (!h.pair.Enabled) return "";
  // The checks run from the most specific to the most general and the first hit wins: a failed
  // last run is reported with its own code and message, even if an interruption or an old success
  // would also apply.
  if (h.last && h.last->Status == "failed") {
    std::string why = "last run (job " + std::to_string(h.last->ID) + ") failed";
    if (h.last->ErrorCode) why += ": " + *h.last->ErrorCode;
    if (h.last->ErrorMessage) why += ": " + *h.last->ErrorMessage;
    return why;
  }
  // A run the server's end cut short copied only part of the data: nothing
  // is in step until a later run has succeeded.
  if (h.interrupted && (!h.success || h.success->ID < h.interrupted->ID)) {
    return "run of job " + std::to_string(h.interrupted->ID) + " was interrupted (" +
           std::string(syncengine::kCodeCancelledShutdown) + ": " +
           h.interrupted->ErrorMessage.value_or("") + ") and no run has succeeded since";
  }
  // Without -max-age, neither an old success nor the lack of one is a problem, so a pair that has
  // never run is healthy.
  if (!maxAgeHours) return "";
  if (!h.success || !h.success->FinishedAt) {
    return "no successful run yet (-max-age " + std::to_string(*maxAgeHours) + ")";
  }
  // Whole hours for the message only. The comparison uses the exact age: at 24 h 30 min and a
  // limit of 24 the pair is too old, and the message shows the age cut down to 24.
  const auto age = std::chrono::duration_cast<std::chrono::hours>(now - *h.success->FinishedAt);
  if (now - *h.success->FinishedAt > std::chrono::hours(*maxAgeHours)) {
    return "last success " + std::to_string(age.count()) + " hours ago, more than " +
           std::to_string(*maxAgeHours);
  }
  return "";
}

// Where a browser finds the server: the scheme HTTPS makes it, the listen
// address, and the machine's name when that address is every interface.
std::string ClientUrl(const config::Config& cfg) {
  const std::string addr = config::NormalizeAddr(cfg.Addr);
  // The last colon is the one before the port; an IPv6 address has colons of its own. "[::]:8443"
  // splits into the host "[::]" and ":8443", and the colon stays with the port when the URL is put
  // together.
  const size_t colon = addr.rfind(':');
  std::string host = addr.substr(0, colon);
  if (host.empty() || host == "0.0.0.0" || host == "[::]") {
    // The array is zeroed and gethostname is told of one byte less, so the name ends in a NUL even
    // if it was cut short. A failed call or an empty name falls back to "localhost".
    char name[HOST_NAME_MAX + 1] = {};
    host = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
  }
  return (cfg.HTTP.TLSEnabled() ? "https://" : "http://") + host + addr.substr(colon) + "/";
}

// Gives null both when there is no job and when the job has no finish time.
Json JobTime(const std::optional<models::Job>& job) {
  return models::TimeOrNull(job ? job->FinishedAt : std::nullopt);
}

}  // namespace

// Checks the option, reads the runs of every pair, judges them, and only then prints, so a failed
// read leaves no partial report. The exit status carries the verdict: one pair with a problem is
// enough for kFailed, although the report itself was printed.
int Status(const Invocation& inv) {
  std::optional<int64_t> maxAge;
  if (auto it = inv.args.options.find("max-age"); it != inv.args.options.end()) {
    const std::string& v = it->second;
    int64_t hours = 0;
    // from_chars takes no leading blanks or plus sign and stops at the first character that is not
    // a digit, so `end` must have reached the end of the text: "12h" is refused, as is an empty
    // value. A negative number parses but falls to the lower bound.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), hours);
    // The upper bound is 24 * 366 * 10 = 87840 hours, about ten years. It keeps the later
    // conversion to a finer time unit from overflowing: even in nanoseconds this is about 3.2e17,
    // well within 64 bits.
    if (ec != std::errc() || end != v.data() + v.size() || hours < 1 ||
        hours > int64_t{24} * 366 * 10) {
      return UsageError(*inv.command, "-max-age wants a whole number of hours, not \"" + v + "\"");
    }
    maxAge = hours;
  }
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  auto pairs = models::SyncPairRepository(**database).GetAll();
  if (!pairs) return Failed(Error::wrap("reading sync pairs", pairs.error()));
  const models::JobRepository jobs(**database);
  // Read once, so that the pairs are judged against the same moment.
  const Time now = Now();

  std::vector<PairHealth> health;
  for (auto& pair : *pairs) {
    auto last = jobs.LatestFinishedOfPair(pair.ID);
    if (!last) return Failed(Error::wrap("reading jobs", last.error()));
    auto success = jobs.LatestOfPairWithStatus(pair.ID, "success");
    if (!success) return Failed(Error::wrap("reading jobs", success.error()));
    auto interrupted = jobs.LatestOfPairWithErrorCode(pair.ID, syncengine::kCodeCancelledShutdown);
    if (!interrupted) return Failed(Error::wrap("reading jobs", interrupted.error()));
    // `pair` is moved from here, so the lookups that need its ID have to come before this line.
    PairHealth h{std::move(pair), std::move(*last), std::move(*success), std::move(*interrupted),
                 ""};
    h.problem = Problem(h, maxAge, now);
    health.push_back(std::move(h));
  }

  if (inv.args.Has("json")) {
    Json out = Json::array();
    for (const auto& h : health) {
      out.push_back(Json{
          {"id", h.pair.ID},
          {"name", h.pair.Name},
          {"enabled", h.pair.Enabled},
          {"last_job_id", h.last ? Json(h.last->ID) : Json(nullptr)},
          {"last_run_at", JobTime(h.last)},
          {"last_status", h.last ? Json(h.last->Status) : Json(nullptr)},
          {"last_error_code",
           h.last && h.last->ErrorCode ? Json(*h.last->ErrorCode) : Json(nullptr)},
          {"last_success_at", JobTime(h.success)},
          {"ok", h.problem.empty()},
          {"problem", h.problem.empty() ? Json(nullptr) : Json(h.problem)},
      });
    }
    Print(DumpJson(out) + "\n");
  } else {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(health.size());
    for (const auto& h : health) {
      rows.push_back(
          {std::to_string(h.pair.ID), h.pair.Name, h.pair.Enabled ? "yes" : "no",
           h.last && h.last->FinishedAt ? ShowUtc(*h.last->FinishedAt) : "never",
           h.last ? h.last->Status : "-", h.last && h.last->ErrorCode ? *h.last->ErrorCode : "-",
           h.success && h.success->FinishedAt ? ShowUtc(*h.success->FinishedAt) : "never"});
    }
    Print(RenderTable({"ID", "PAIR", "ENABLED", "LAST RUN", "STATUS", "ERROR", "LAST SUCCESS"},
                      rows));
    // Only the table gets this line; in the JSON output it would break the document. A
    // configuration that cannot be loaded just leaves the line out and does not change the exit
    // status.
    if (auto cfg = inv.LoadConfig()) Print("web client: " + ClientUrl(*cfg) + "\n");
  }

  int status = kOk;
  // Problems go to standard error, for both output forms, so standard output holds nothing but the
  // report. The cast matches %lld, as int64_t may be plain long.
  for (const auto& h : health) {
    if (h.problem.empty()) continue;
    std::fprintf(stderr, "sync pair %lld \"%s\": %s\n", static_cast<long long>(h.pair.ID),
                 h.pair.Name.c_str(), h.problem.c_str());
    status = kFailed;
  }
  return status;
}

}  // namespace tidewell::ctl
