// Threads for runs that no caller waits for.
//
// A manual or scheduled run goes on after whatever started it has moved on;
// it ends by itself, through a cancel, or at shutdown. Each run gets a
// detached thread of its own, counted here, so that the engine can wait for
// them at shutdown and before it is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/error.h"
#include "common/mutex.h"

namespace tidewell::syncengine {

class RunLauncher {
 public:
  RunLauncher();
  // Waits for the runs still going.
  ~RunLauncher();
  RunLauncher(const RunLauncher&) = delete;
  RunLauncher& operator=(const RunLauncher&) = delete;

  // Starts `run` on a new thread. An error (and `run` not started) when the
  // system refuses another thread.
  Result<void> Launch(std::function<void()> run);

  // Runs started and not yet returned.
  size_t Active() const;
  // Returns once no run is going.
  void WaitIdle() const;
  // Returns once no run is going or at `deadline`; gives whether none is.
  bool WaitIdleUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct State {
    Mutex mu;
    std::condition_variable idle;
    size_t active GUARDED_BY(mu) = 0;
  };
  // Shared with the threads, which touch it after their run has returned.
  std::shared_ptr<State> state_;
};

}  // namespace tidewell::syncengine
