// What a notification says about a finished job, or about a sync pair that
// the dead-man's switch reports: the JSON body that the webhook posts and
// the command reads, its one-line summary, and the command's environment
// variables.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "models/job.h"

namespace tidewell::notify {

// The events of the dead-man's switch.
inline constexpr std::string_view kEventPairStale = "pair.stale";
inline constexpr std::string_view kEventPairRecovered = "pair.recovered";

// A sync pair gone stale, or recovered.
struct PairEvent {
  std::string Event;  // kEventPairStale or kEventPairRecovered
  std::optional<Time> LastSuccess;
  int StaleAfterHours = 0;
};

// One finished job, or one pair's event, to tell about.
struct Notification {
  // For a pair's event only SyncPairID is set (ID is 0).
  models::Job job;
  // The sync pair's name; nullopt when it could not be read.
  std::optional<std::string> pairName;
  // What went wrong, as the engine reported it; empty for a success.
  std::string error;
  // Set when the notification is about the pair rather than a job.
  std::optional<PairEvent> pairEvent = std::nullopt;
};

// `text` with line breaks and tabs as blanks and no blanks at either end, so
// that it reads as one line in a log record or a chat message.
std::string OneLine(std::string_view text);

// One line for people: `Tidewell: sync pair "docs" failed (exit_code):
// rsync exited with code 23: ...`. Line breaks become blanks and the error
// is cut to a few hundred characters. A pair's event: `Tidewell: sync pair
// "docs" is stale: no success for 26 hours (last success
// 2027-01-02T03:04:05Z)`, `Tidewell: sync pair "docs" has recovered (last
// success ...)`.
std::string SummaryLine(const Notification& n);

// {"text": SummaryLine, "event": "job.<status>", "job": models::ToJson(job),
//  "sync_pair": {"id", "name"}}; for a pair's event {"text", "event",
//  "sync_pair", "last_success" (RFC 3339 or null), "stale_after_hours"}.
Json Payload(const Notification& n);

// The TIDEWELL_* variables of the job: JOB_ID, JOB_STATUS, ERROR_CODE,
// ERROR_MESSAGE, SYNC_PAIR_ID, SYNC_PAIR_NAME, TRIGGER.
std::vector<std::pair<std::string, std::string>> JobVariables(const models::Job& job,
                                                              const std::string& pairName);

// The variables of a notification: JobVariables for a job; for a pair's
// event TIDEWELL_EVENT, TIDEWELL_SYNC_PAIR_ID, TIDEWELL_SYNC_PAIR_NAME and
// TIDEWELL_LAST_SUCCESS (RFC 3339, empty when it never succeeded).
std::vector<std::pair<std::string, std::string>> Variables(const Notification& n);

}  // namespace tidewell::notify
