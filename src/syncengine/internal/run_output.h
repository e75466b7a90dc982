// The output side of one run: every entry is appended to the job's log file
// at once, and stored in job_logs and published as "log" events in batches.
// The log file is opened once, when the output side is made, and stays open
// for the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "common/unique_fd.h"
#include "db/db.h"
#include "syncengine/eventbus.h"

namespace tidewell::syncengine {

// Entries per stored batch.
inline constexpr size_t kLogBatchSize = 50;

// Entries are flushed once either stream's buffer holds kLogBatchSize of
// them, and also once the oldest pending entry has waited `maxDelay`, so
// that the output of a slow transfer is seen while it comes. A thread of
// the object's own does the timed flushes; every flush takes one lock, so
// batches never interleave.
class RunOutput {
 public:
  RunOutput(db::DB& db, EventBus& bus, int64_t jobId, const std::string& logPath,
            std::chrono::milliseconds maxDelay);
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  // Starts the thread of the timed flushes; an error when the system
  // refuses it. Call once, before the first entry.
  Result<void> Start();

  // Appends `entry` and "\n" to the log file (nothing when it was missing
  // when the run began: it is not created), buffers it for its stream, and
  // flushes once either buffer holds kLogBatchSize entries. Calls must not overlap (the runner
  // serialises its calls of the handler).
  void OnEntry(std::string_view stream, std::string_view entry);

  // Stores the standard-output buffer as one batch and publishes one event
  // per entry, then the same for standard error. A failed store is ignored;
  // its events are still published.
  void Flush();

 private:
  void FlushLocked() REQUIRES(mu_);
  void AppendToLogFile(std::string_view entry) const;
  void FlushStream(std::string_view stream, std::vector<std::string>& entries);
  void FlushWhenDue(const std::stop_token& stop);

  db::DB& db_;
  EventBus& bus_;
  int64_t jobId_;
  os::UniqueFd logFile_;
  std::chrono::milliseconds maxDelay_;
  Mutex mu_;
  std::condition_variable_any pending_;
  // When the oldest entry still buffered arrived; empty while none is.
  std::optional<std::chrono::steady_clock::time_point> oldest_ GUARDED_BY(mu_);
  std::vector<std::string> stdout_ GUARDED_BY(mu_);
  std::vector<std::string> stderr_ GUARDED_BY(mu_);
  // Last: it uses everything above, so it is stopped and joined first.
  std::jthread timer_;
};

}  // namespace tidewell::syncengine
