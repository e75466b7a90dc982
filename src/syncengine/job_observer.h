// What the engine tells about jobs that have ended, for parts that act on
// finished jobs without listening to the event bus.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "models/job.h"

namespace tidewell::syncengine {

// One job's end as the engine saw it.
struct JobEnd {
  // The job row as stored once its final status was written.
  models::Job job;
  // What went wrong, in a line of text: the run's error for a failed job,
  // the stored message for a cancelled one, empty for a success.
  std::string error;
};

class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // Called on the run's thread once per job that reaches "success",
  // "failed" or "cancelled", after the status is stored, and at start-up on
  // the starting thread for each job a crashed process left unfinished.
  // Must return at once: the run is over only when it has.
  virtual void JobEnded(const JobEnd& end) = 0;
};

// Tells each of several observers in turn, for the engine's one slot.
class JobObserverList : public JobObserver {
 public:
  // Null entries are skipped; the observers must outlive the list.
  explicit JobObserverList(std::vector<JobObserver*> observers)
      : observers_(std::move(observers)) {}
  void JobEnded(const JobEnd& end) override {
    for (JobObserver* o : observers_) {
      if (o != nullptr) o->JobEnded(end);
    }
  }

 private:
  std::vector<JobObserver*> observers_;
};

}  // namespace tidewell::syncengine
