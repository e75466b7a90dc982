// The output side of one run: every entry is appended to the job's log file
// at once, and stored in job_logs and published as "log" events in batches.
// Internal to the sync engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "syncengine/eventbus.h"

namespace tidewell::syncengine {

// Entries per stored batch.
inline constexpr size_t kLogBatchSize = 50;

// Not thread-safe: the runner serialises its calls of the handler, and the
// last Flush comes after the runner has returned.
class RunOutput {
 public:
  RunOutput(db::DB& db, EventBus& bus, int64_t jobId, std::string logPath);

  // Appends `entry` and "\n" to the log file (which is not created if it is
  // missing), buffers it for its stream, and flushes once either buffer
  // holds kLogBatchSize entries.
  void OnEntry(std::string_view stream, std::string_view entry);

  // Stores the standard-output buffer as one batch and publishes one event
  // per entry, then the same for standard error. A failed store is ignored;
  // its events are still published.
  void Flush();

 private:
  void AppendToLogFile(std::string_view entry) const;
  void FlushStream(std::string_view stream, std::vector<std::string>& entries);

  db::DB& db_;
  EventBus& bus_;
  int64_t jobId_;
  std::string logPath_;
  std::vector<std::string> stdout_;
  std::vector<std::string> stderr_;
};

}  // namespace tidewell::syncengine
