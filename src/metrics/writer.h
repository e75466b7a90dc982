// Keeps the metrics textfile current: an observer of finished jobs and of
// the scheduler's ticks that rewrites the whole file after each, with one
// atomic rename, so that the node exporter never reads half a file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/mutex.h"
#include "db/db.h"
#include "metrics/textfile.h"
#include "scheduler/clock.h"
#include "scheduler/tick_observer.h"
#include "syncengine/job_observer.h"

namespace tidewell::metrics {

class Writer : public syncengine::JobObserver, public scheduler::TickObserver {
  struct Key {
    explicit Key() = default;
  };

 public:
  // A writer of `path` (mode 0644). The job counts start from the jobs
  // stored now, so that they survive a restart. `defaultStaleHours` is
  // notify.stale_after_hours. `db` and the clock (the system's when null)
  // must outlive the writer. Errors: those of reading the counts.
  static Result<std::unique_ptr<Writer>> Create(db::DB& db, std::string path, int defaultStaleHours,
                                                scheduler::Clock* clock = nullptr);
  // For Create only.
  Writer(Key, db::DB& db, std::string path, int defaultStaleHours, scheduler::Clock& clock);

  // Counts the job, then writes the file.
  void JobEnded(const syncengine::JobEnd& end) override;
  // Writes the file.
  void TickEnded() override;

  // Reads what the file says and writes it. A failure is also logged as the
  // warning "metrics: failed to write textfile" (error), once until a write
  // succeeds again.
  Result<void> Write();

  // What the file would say now.
  Result<Snapshot> Take();

 private:
  Result<Snapshot> TakeLocked() REQUIRES(mu_);

  db::DB& db_;
  const std::string path_;
  const int defaultStaleHours_;
  scheduler::Clock& clock_;
  Mutex mu_;
  std::map<std::string, int64_t, std::less<>> jobs_ GUARDED_BY(mu_);
  bool failing_ GUARDED_BY(mu_) = false;
};

}  // namespace tidewell::metrics
