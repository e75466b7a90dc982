// What a notification says about a finished job: the JSON body that the
// webhook posts and the command reads, its one-line summary, and the
// command's environment variables.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "models/job.h"

namespace tidewell::notify {

// One finished job to tell about.
struct Notification {
  models::Job job;
  // The sync pair's name; nullopt when it could not be read.
  std::optional<std::string> pairName;
  // What went wrong, as the engine reported it; empty for a success.
  std::string error;
};

// `text` with line breaks and tabs as blanks and no blanks at either end, so
// that it reads as one line in a log record or a chat message.
std::string OneLine(std::string_view text);

// One line for people: `Tidewell: sync pair "docs" failed (exit_code):
// rsync exited with code 23: ...`. Line breaks become blanks and the error
// is cut to a few hundred characters.
std::string SummaryLine(const Notification& n);

// {"text": SummaryLine, "event": "job.<status>", "job": models::ToJson(job),
//  "sync_pair": {"id", "name"}}.
Json Payload(const Notification& n);

// The TIDEWELL_* variables of the job: JOB_ID, JOB_STATUS, ERROR_CODE,
// ERROR_MESSAGE, SYNC_PAIR_ID, SYNC_PAIR_NAME, TRIGGER.
std::vector<std::pair<std::string, std::string>> JobVariables(const models::Job& job,
                                                              const std::string& pairName);

}  // namespace tidewell::notify
