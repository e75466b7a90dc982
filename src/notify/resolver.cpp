/*
 * Puts a time limit on look-ups that block. ResolveWithin runs the resolver on a detached thread
 * and waits on a shared Lookup for the answer, the deadline or a stop. Both sides hold the Lookup
 * through a shared_ptr, so either may finish first.
 */
#include "notify/resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>

#include "common/mutex.h"
#include "common/thread.h"

namespace tidewell::notify {

const Sentinel kResolveTimedOut{"timed out"};
const Sentinel kResolveStopped{"stopped"};

namespace {

// What the look-up's thread and its caller share; the thread keeps it alive
// for as long as it runs, however long after the caller has gone.
struct Lookup {
  Mutex mu;
  std::condition_variable_any done;
  std::optional<Result<std::vector<std::string>>> answer GUARDED_BY(mu);
};

}  // namespace

Resolver SystemResolver() {
  return [](const std::string& host, int port) -> Result<std::vector<std::string>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
      return Fail(std::string(::gai_strerror(rc)));
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[NI_MAXHOST];
      // An address that cannot be written as text is skipped; the look-up fails only when none is
      // left.
      if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
          0) {
        addresses.emplace_back(text);
      }
    }
    if (addresses.empty()) return Fail("no address for " + host);
    return addresses;
  };
}

Result<std::vector<std::string>> ResolveWithin(const Resolver& resolver, const std::string& host,
                                               int port,
                                               std::chrono::steady_clock::time_point deadline,
                                               const std::stop_token& stop) {
  auto lookup = std::make_shared<Lookup>();
  // Captures copies, since the caller's host and resolver may be gone before the look-up returns.
  auto started = StartDetachedThread("webhook resolver", [lookup, resolver, host, port] {
    // Runs before the lock is taken: the caller needs mu to return from its wait, so holding it
    // here would defeat the deadline.
    auto answer = resolver(host, port);
    MutexLock lock(lookup->mu);
    lookup->answer = std::move(answer);
    lookup->done.notify_all();
  });
  if (!started) return Fail(started.error());

  MutexLock lock(lookup->mu);
  // An answer stored before this wait begins is not missed, because the condition looks at the
  // answer itself.
  const bool answered = lock.WaitUntil(lookup->done, stop, deadline, [&]() REQUIRES(lookup->mu) {
    return lookup->answer.has_value();
  });
  if (answered) return std::move(*lookup->answer);
  if (stop.stop_requested()) return Fail(kResolveStopped);
  return Fail(kResolveTimedOut);
}

}  // namespace tidewell::notify
