/*
 * Tests whether a TCP port accepts connections, within one time limit and with a stop request able
 * to cut the connect short. The host is resolved to a list of addresses, which are tried in turn
 * with non-blocking connects. Each wait polls the socket together with an event descriptor that
 * the stop callback writes to.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "wol/internal/wait_loop.h"

namespace tidewell::wol::internal {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

// Connects to one address before `deadline`. The stop event ends the wait.
bool ConnectOne(const addrinfo& ai, int stopEvent, Clock::time_point deadline) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the wait happens in poll,
  // where the stop event is watched as well.
  os::UniqueFd sock(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!sock.valid()) return false;
  if (::connect(sock.get(), ai.ai_addr, ai.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounded up: with 0.4 ms left, rounding down would give poll a time-out of 0 and make the
    // loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fds[2] = {{.fd = sock.get(), .events = POLLOUT, .revents = 0},
                     {.fd = stopEvent, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    // The stop event is checked before the socket, so a stop wins over a connect that completes in
    // the same poll.
    if (fds[1].revents != 0) return false;
    if (ready <= 0 || fds[0].revents == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connect also makes the socket ready; SO_ERROR tells success (0) from failure.
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
  }
}

}  // namespace

bool ProbeTCP(const std::stop_token& stop, std::string_view host, int port,
              Clock::duration connectTimeout) {
  // A NUL byte would cut the host short in c_str() and probe a different name.
  if (port < 1 || port > 65535 || host.find('\0') != std::string_view::npos) return false;
  const auto deadline = Clock::now() + connectTimeout;
  os::UniqueFd stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopEvent.valid()) return false;
  // Declared after stopEvent and so destroyed before it: the destructor waits for a callback
  // running on another thread, which keeps the descriptor open during its write.
  std::stop_callback wake(stop, [fd = stopEvent.get()] {
    const uint64_t one = 1;
    // A full counter still leaves the descriptor readable, so a failed write
    // cannot lose the wake-up.
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
  });
  if (stop.stop_requested()) return false;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string hostText(host);
  const std::string portText = std::to_string(port);
  if (::getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ConnectOne(*ai, stopEvent.get(), deadline)) return true;
    // The deadline covers the whole list, so later addresses get only the time the earlier ones
    // left.
    if (stop.stop_requested() || Clock::now() >= deadline) return false;
  }
  return false;
}

}  // namespace tidewell::wol::internal
