/*
 * Both kinds of start pass a lambda that creates the thread to Start, which first asks the
 * injected-failure counters whether to refuse, then runs the lambda and turns what it throws into
 * an error value. On the new thread, Guarded runs the body. The counters are shared by the whole
 * process, so joined and detached starts use up the same ones.
 */
#include "common/thread.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "common/system_error.h"

namespace tidewell {
namespace {

// The starts FailThreadStartsForTesting arranged: `skip` succeed, then
// `fail` fail.
struct InjectedFailures {
  std::mutex mu;
  int skip = 0;
  int fail = 0;
};

InjectedFailures& Injected() {
  static InjectedFailures injected;
  return injected;
}

// Testing `fail` first leaves `skip` alone when no failure is due. With count 2 and after 1, the
// first start succeeds, the next two fail, and later ones succeed again.
bool TakeInjectedFailure() {
  InjectedFailures& injected = Injected();
  std::lock_guard lock(injected.mu);
  if (injected.fail == 0) return false;
  if (injected.skip > 0) {
    --injected.skip;
    return false;
  }
  --injected.fail;
  return true;
}

Error StartError(std::string_view name, int err) {
  return os::SystemError("starting the " + std::string(name) + " thread", "", err);
}

// Runs `body` with everything it throws caught and logged.
template <typename Body, typename... Args>
void Guarded(std::string_view name, Body& body, Args&&... args) {
  // An exception leaving a thread's function would call std::terminate.
  try {
    body(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    log::Error("thread ended by an exception", {{"thread", name}, {"error", e.what()}});
  } catch (...) {
    log::Error("thread ended by an exception", {{"thread", name}, {"error", "unknown exception"}});
  }
}

// Makes a thread with `make`, turning the system's refusals into errors.
template <typename Make>
auto Start(std::string_view name, Make make) -> Result<decltype(make())> {
  if (TakeInjectedFailure()) return Fail(StartError(name, EAGAIN));
  try {
    return make();
  } catch (const std::system_error& e) {
    return Fail(StartError(name, e.code().value()));
  } catch (const std::bad_alloc&) {
    return Fail(StartError(name, ENOMEM));
  }
}

}  // namespace

Result<std::jthread> StartThread(std::string_view name, std::function<void(std::stop_token)> body) {
  return Start(name, [&] {
    // The thread can outlive the caller's text behind `name`, so it keeps its own copy.
    return std::jthread([name = std::string(name), body = std::move(body)](std::stop_token stop) {
      Guarded(name, body, std::move(stop));
    });
  });
}

Result<void> StartDetachedThread(std::string_view name, std::function<void()> body) {
  auto started = Start(name, [&] {
    std::thread([name = std::string(name), body = std::move(body)]() mutable {
      Guarded(name, body);
    }).detach();
    // Start wraps the lambda's result, so it needs a value; this one is not read.
    return true;
  });
  if (!started) return Fail(started.error());
  return {};
}

void FailThreadStartsForTesting(int count, int after) {
  InjectedFailures& injected = Injected();
  std::lock_guard lock(injected.mu);
  // Replaces whatever an earlier call left over, rather than adding to it.
  injected.skip = after;
  injected.fail = count;
}

}  // namespace tidewell
