// Background threads for runs that no request owns.
//
// A manual run goes on after its request has been answered and after the
// client has left; it ends only by itself or through a cancel. Each run gets
// a detached thread of its own, counted here. Destroying the launcher waits
// for the runs still going, so the engine and database they use outlive
// them. The server process itself ends without unwinding (std::_Exit), so at
// shutdown running jobs are neither cancelled nor awaited.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace tidewell::api {

class RunLauncher {
 public:
  RunLauncher();
  ~RunLauncher();
  RunLauncher(const RunLauncher&) = delete;
  RunLauncher& operator=(const RunLauncher&) = delete;

  // Starts `run` on a new thread. False (and `run` not started) when the
  // system refuses another thread.
  bool Launch(std::function<void()> run);

  // Runs started and not yet returned.
  size_t Active() const;
  // Returns once no run is going.
  void WaitIdle() const;

 private:
  struct State {
    mutable std::mutex mu;
    mutable std::condition_variable idle;
    size_t active = 0;
  };
  // Shared with the threads, which touch it after their run has returned.
  std::shared_ptr<State> state_;
};

}  // namespace tidewell::api
