// The run registry: which sync pairs have a run in progress, under which job,
// and how to stop it. At most one run per sync pair; a second run of a busy
// pair is refused, never held back.
//
// Every operation holds one lock for its whole length. The cancel callable
// runs under that lock, so it must not call back into the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "common/error.h"
#include "common/mutex.h"

namespace tidewell::syncengine {

// Given by Enqueue for a pair that already has a run: "job already running
// for this sync pair".
extern const Sentinel kJobAlreadyRunning;

struct RunInfo {
  int64_t JobID = 0;
  // Stops the run; may be empty.
  std::function<void()> Cancel;
  // False when registered; set by Queue::CancelJob to the flag it is given.
  bool ByUser = false;
};

class Queue {
 public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Registers the run of `jobId` for the pair, or gives kJobAlreadyRunning
  // (leaving the existing entry as it was).
  Result<void> Enqueue(int64_t syncPairId, int64_t jobId, std::function<void()> cancel);
  // Removes the pair's entry, if any.
  void Dequeue(int64_t syncPairId);
  bool IsRunning(int64_t syncPairId) const;
  // The job id of the pair's run, if it has one.
  std::optional<int64_t> GetJobID(int64_t syncPairId) const;
  // The ByUser mark of the pair's run, if it has one.
  std::optional<bool> ByUser(int64_t syncPairId) const;

  // When the pair's run is the run of `jobId` and has a cancel callable:
  // sets its ByUser to `byUser` and invokes the callable. Gives whether it
  // did.
  bool CancelJob(int64_t syncPairId, int64_t jobId, bool byUser);

 private:
  mutable Mutex mu_;
  std::map<int64_t, RunInfo> runs_ GUARDED_BY(mu_);
};

}  // namespace tidewell::syncengine
