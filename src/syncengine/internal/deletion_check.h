// The step of a run between wake-up and rsync that decides whether a run
// which can delete may start: the pair's guard settings and allowance, the
// preview, the marker, the guard's verdict, and what the job log is told.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "db/db.h"
#include "syncengine/rsync_runner.h"

namespace tidewell::syncengine {

struct DeletionCheck {
  // Empty: the run may start. Otherwise why it may not, to store and show.
  std::string Refusal;
};

// Called with each line for the job's log.
using JobLogLine = std::function<void(std::string_view line)>;

// For a run whose direction or flags can delete (and with the guard on in
// `safety`): reads the pair's settings and uses up its allowance, runs the
// preview and, when a marker is named, looks for it; logs the preview's
// summary, and for a refusal also the first entries it would delete and the
// reason. Any run that cannot be shown safe is refused: settings that cannot
// be read, a preview without figures. Other runs pass at once, untouched.
// Error: kCancelled when `stop` fired meanwhile.
Result<DeletionCheck> CheckDeletions(const std::stop_token& stop, db::DB& db,
                                     const config::SafetyConfig& safety, const RsyncRunner& runner,
                                     const RsyncConfig& cfg, const JobLogLine& logLine);

}  // namespace tidewell::syncengine
