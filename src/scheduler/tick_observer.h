// What the scheduler tells at its ticks, for parts that act on stale pairs
// or on the passing of time without polling the database themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time.h"

namespace tidewell::scheduler {

// A pair the dead-man's switch reports on.
struct StaleReport {
  int64_t SyncPairID = 0;
  std::string Name;
  std::optional<Time> LastSuccess;
  int StaleAfterHours = 0;
};

class TickObserver {
 public:
  virtual ~TickObserver() = default;
  // The pair has had no success for its limit: once, and again every limit
  // while it lasts. Its time is stored before the call.
  virtual void PairStale(const StaleReport& /*report*/) {}
  // A pair reported stale is stale no more.
  virtual void PairRecovered(const StaleReport& /*report*/) {}
  // Every tick, after the stale check. All three are called on the tick
  // thread and must return at once.
  virtual void TickEnded() {}
};

}  // namespace tidewell::scheduler
