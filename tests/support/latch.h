// A one-shot gate: threads that Wait stay blocked until some thread Opens it;
// once open it stays open. Tests use it to hold a handler or pool task in place.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tidewell::testing {

class Latch {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace tidewell::testing
