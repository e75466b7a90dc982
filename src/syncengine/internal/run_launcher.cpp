/*
 * Counts detached threads in a State that launcher and threads share. Launch raises the count, the
 * thread's Done lowers it and signals, and the waiting methods sleep until it is zero.
 */
#include "syncengine/internal/run_launcher.h"

#include <utility>

#include "common/thread.h"

namespace tidewell::syncengine {

RunLauncher::RunLauncher() : state_(std::make_shared<State>()) {}

RunLauncher::~RunLauncher() { WaitIdle(); }

Result<void> RunLauncher::Launch(std::function<void()> run) {
  {
    // Counted before the thread exists, so a WaitIdle right after Launch cannot miss the run.
    MutexLock lock(state_->mu);
    ++state_->active;
  }
  auto started = StartDetachedThread("run", [state = state_, run = std::move(run)]() mutable {
    // Whatever the run holds goes, then the count drops, however the run
    // ends (an exception included).
    struct Done {
      std::shared_ptr<State> state;
      std::function<void()>& run;
      ~Done() {
        // Destroys the captures while the run still counts, so a waiter that sees zero may tear
        // down what they refer to.
        run = nullptr;
        {
          MutexLock lock(state->mu);
          --state->active;
        }
        // The launcher may be gone once the count is zero; this thread's own pointer keeps `idle`
        // alive.
        state->idle.notify_all();
      }
    } done{state, run};
    run();
  });
  if (!started) {
    MutexLock lock(state_->mu);
    --state_->active;
  }
  return started;
}

size_t RunLauncher::Active() const {
  MutexLock lock(state_->mu);
  return state_->active;
}

void RunLauncher::WaitIdle() const {
  MutexLock lock(state_->mu);
  lock.Wait(state_->idle, [this]() REQUIRES(state_->mu) { return state_->active == 0; });
}

bool RunLauncher::WaitIdleUntil(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(state_->mu);
  return lock.WaitUntil(state_->idle, deadline,
                        [this]() REQUIRES(state_->mu) { return state_->active == 0; });
}

}  // namespace tidewell::syncengine
