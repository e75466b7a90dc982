#include "syncengine/internal/run_launcher.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tidewell::syncengine {

RunLauncher::RunLauncher() : state_(std::make_shared<State>()) {}

RunLauncher::~RunLauncher() { WaitIdle(); }

bool RunLauncher::Launch(std::function<void()> run) {
  {
    MutexLock lock(state_->mu);
    ++state_->active;
  }
  try {
    std::thread([state = state_, run = std::move(run)]() mutable {
      run();
      run = nullptr;  // whatever the run holds goes before the count drops
      {
        MutexLock lock(state->mu);
        --state->active;
      }
      state->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    MutexLock lock(state_->mu);
    --state_->active;
    return false;
  }
  return true;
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
