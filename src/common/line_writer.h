// Lines written to a descriptor by a thread of its own, so that a slow or
// stalled reader (a full pipe on standard output or error) never blocks the
// threads that produce them. Each line is written whole and in the order
// pushed. Pending lines are held up to a byte budget; past it a line is
// dropped and counted, and once there is room again one line made by the
// writer's `report` function says how many went. The request log and the
// structured log both write through one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "common/mutex.h"

namespace tidewell {

class LineWriter {
 public:
  // `report(n)` gives the line (with its line feed) that tells of n lines
  // dropped.
  LineWriter(int fd, size_t budgetBytes, std::function<std::string(uint64_t)> report);
  // Writes what is still pending as far as the descriptor takes it without
  // blocking, then stops the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues one line (with its line feed); never waits for the descriptor.
  void Push(std::string line);

  // Waits until every line pushed before the call has been written (or the
  // descriptor failed), the report of earlier drops included.
  void Flush();

 private:
  void Run(const std::stop_token& stop);
  // Writes all of `data`, waiting for the descriptor in short polls so that
  // a stop request is seen; false when stopped or the descriptor failed.
  bool WriteAll(std::string_view data, const std::stop_token& stop);

  const int fd_;
  const size_t budget_;
  const std::function<std::string(uint64_t)> report_;
  Mutex mu_;
  std::condition_variable_any cv_;   // signals new lines
  std::condition_variable written_;  // signals done_ and failed_ changes
  std::deque<std::string> queue_ GUARDED_BY(mu_);
  size_t queued_ GUARDED_BY(mu_) = 0;     // bytes in queue_ and in the batch being written
  uint64_t dropped_ GUARDED_BY(mu_) = 0;  // lines dropped and not yet reported
  uint64_t pushed_ GUARDED_BY(mu_) = 0;   // lines queued so far
  uint64_t done_ GUARDED_BY(mu_) = 0;     // of those, written (or given up on)
  bool failed_ GUARDED_BY(mu_) = false;   // the descriptor failed: nothing more is written
  std::jthread thread_;                   // last: starts once the rest exists
};

}  // namespace tidewell
