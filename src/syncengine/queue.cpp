/*
 * Keeps the table of running jobs by sync pair: a run enters it through Enqueue, can be looked up
 * or cancelled while there, and leaves only through Dequeue.
 */
#include "syncengine/queue.h"

#include <utility>

namespace tidewell::syncengine {

const Sentinel kJobAlreadyRunning{"job already running for this sync pair"};

Result<void> Queue::Enqueue(int64_t syncPairId, int64_t jobId, std::function<void()> cancel) {
  MutexLock lock(mu_);
  auto [it, inserted] = runs_.try_emplace(syncPairId, RunInfo{jobId, std::move(cancel), false});
  if (!inserted) return Fail(Error(kJobAlreadyRunning));
  return {};
}

// Goes by the pair alone, so a caller whose Enqueue was refused must not call it: it would drop
// the other run's entry.
void Queue::Dequeue(int64_t syncPairId) {
  MutexLock lock(mu_);
  runs_.erase(syncPairId);
}

bool Queue::IsRunning(int64_t syncPairId) const {
  MutexLock lock(mu_);
  return runs_.contains(syncPairId);
}

std::optional<int64_t> Queue::GetJobID(int64_t syncPairId) const {
  MutexLock lock(mu_);
  auto it = runs_.find(syncPairId);
  if (it == runs_.end()) return std::nullopt;
  return it->second.JobID;
}

std::optional<bool> Queue::ByUser(int64_t syncPairId) const {
  MutexLock lock(mu_);
  auto it = runs_.find(syncPairId);
  if (it == runs_.end()) return std::nullopt;
  return it->second.ByUser;
}

bool Queue::CancelJob(int64_t syncPairId, int64_t jobId, bool byUser) {
  MutexLock lock(mu_);
  auto it = runs_.find(syncPairId);
  // A request for job 7 finds nothing to stop once job 8 holds the pair.
  if (it == runs_.end() || it->second.JobID != jobId) return false;
  RunInfo& run = it->second;
  if (!run.Cancel) return false;
  run.ByUser = byUser;
  run.Cancel();
  return true;
}

}  // namespace tidewell::syncengine
