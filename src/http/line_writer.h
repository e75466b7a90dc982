// Lines written to a descriptor by a thread of its own, so that a slow or
// stalled reader (a full pipe on standard output) never blocks the threads
// that produce them. Pending lines are held up to a byte budget; past it a
// line is dropped and counted, and once there is room again one line
// "request log: N lines dropped" reports how many went.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "common/mutex.h"

namespace tidewell::http {

class LineWriter {
 public:
  LineWriter(int fd, size_t budgetBytes);
  // Writes what is still pending as far as the descriptor takes it without
  // blocking, then stops the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues one line (with its line feed); never waits for the descriptor.
  void Push(std::string line);

 private:
  void Run(const std::stop_token& stop);
  // Writes all of `data`, waiting for the descriptor in short polls so that
  // a stop request is seen; false when stopped or the descriptor failed.
  bool WriteAll(std::string_view data, const std::stop_token& stop);

  const int fd_;
  const size_t budget_;
  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> queue_ GUARDED_BY(mu_);
  size_t queued_ GUARDED_BY(mu_) = 0;     // bytes in queue_ and in the batch being written
  uint64_t dropped_ GUARDED_BY(mu_) = 0;  // lines dropped and not yet reported
  std::jthread thread_;                   // last: starts once the rest exists
};

}  // namespace tidewell::http
