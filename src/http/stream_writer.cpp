/*
 * Passes a handler's stream calls on to its connection, and raises wake-ups that a connection's
 * Wait consumes.
 */
#include "http/internal.h"
#include "http/stream.h"

namespace tidewell::http {

void Wakeup::Notify() {
  std::function<void()> waiter;
  {
    MutexLock lock(mu_);
    pending_ = true;
    waiter = waiter_;
  }
  // Called after unlocking, so the callback never runs under mu_. Wait may have returned
  // meanwhile; its loop copes with the late cancel.
  if (waiter) waiter();
}

Task<bool> StreamWriter::Flush() { return conn_.Flush(res_); }
Task<WaitResult> StreamWriter::Wait(Wakeup& wakeup, std::chrono::steady_clock::duration timeout) {
  return conn_.Wait(wakeup, timeout);
}
bool StreamWriter::Closed() const { return conn_.Closed(); }

}  // namespace tidewell::http
