/*
 * Parses hardware addresses, builds the wake packet and sends it over UDP. The public send
 * function only fixes the port; the work is done by the variant that takes one. That variant
 * builds the packet, resolves the destination text without any name lookup, opens a
 * broadcast-enabled socket and repeats the datagram under one common deadline. Errors come back as
 * text, and the first one ends the sequence.
 */
#include "wol/wol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/hex.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "wol/internal/send_to_port.h"

namespace tidewell::wol {
namespace {

using std::chrono::steady_clock;

// UDP neither confirms nor repeats a datagram, so repeated sends raise the chance that one
// arrives.
constexpr int kSendCount = 3;
constexpr auto kPauseBetweenSends = std::chrono::milliseconds(100);
constexpr auto kWriteDeadline = std::chrono::seconds(5);

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The destination address of a broadcast-address text: 255.255.255.255 for
// the empty text, else a literal IPv4 address (also IPv4-mapped IPv6).
Result<in_addr> Destination(std::string_view text) {
  in_addr dest{};
  dest.s_addr = htonl(INADDR_BROADCAST);
  if (text.empty()) return dest;
  const std::string owned(text);
  // Checked first because inet_pton stops at a NUL byte and would accept the text before it.
  if (owned.find('\0') != std::string::npos) {
    return Fail("invalid broadcast address: " + owned);
  }
  if (inet_pton(AF_INET, owned.c_str(), &dest) == 1) return dest;
  in6_addr v6{};
  if (inet_pton(AF_INET6, owned.c_str(), &v6) != 1) {
    return Fail("invalid broadcast address: " + owned);
  }
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
    return Fail("creating UDP connection: address " + owned + ": non-IPv4 address");
  }
  std::memcpy(&dest.s_addr, &v6.s6_addr[12], sizeof dest.s_addr);
  return dest;
}

// Sends one datagram before `deadline`: "sending magic packet: ..." on error.
Result<void> SendOnce(int fd, const sockaddr_in& dest, const MagicPacket& packet,
                      steady_clock::time_point deadline) {
  for (;;) {
    const auto now = steady_clock::now();
    if (now >= deadline) return Fail("sending magic packet: i/o timeout");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd pfd{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Fail("sending magic packet: " + os::ErrnoText(errno));
    // Covers a poll that timed out or was interrupted by a signal; the loop then checks the
    // deadline again.
    if (ready <= 0) continue;
    // The socket itself is blocking, so MSG_DONTWAIT keeps the call from hanging past the deadline
    // if the buffer fills after poll; EAGAIN then leads back to waiting.
    const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail("sending magic packet: " + os::ErrnoText(errno));
    }
    if (static_cast<size_t>(sent) != packet.size()) {
      return Fail("incomplete write: sent " + std::to_string(sent) + "/" +
                  std::to_string(packet.size()) + " bytes");
    }
    return {};
  }
}

}  // namespace

Result<MAC> ParseMAC(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (char c : text) norm.push_back(c == '-' ? ':' : AsciiLower(c));
  // Six pairs of hex digits joined by single colons, nothing around them.
  constexpr size_t kTextLength = 17;
  MAC mac{};
  // The length is checked before any indexing: pairs start at 0, 3, 6, 9, 12 and 15, so the last
  // digit is at 16. The last pair skips the separator test, which would read index 17.
  bool ok = norm.size() == kTextLength;
  for (size_t i = 0; ok && i < mac.size(); ++i) {
    const size_t at = i * 3;
    const int hi = hex::DigitValue(norm[at]);
    const int lo = hex::DigitValue(norm[at + 1]);
    ok = hi >= 0 && lo >= 0 && (i + 1 == mac.size() || norm[at + 2] == ':');
    // The first digit is the high half: "ab" gives 10 << 4 | 11 = 171, or 0xAB.
    if (ok) mac[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (!ok) return Fail("invalid MAC address: " + norm);
  return mac;
}

MagicPacket BuildMagicPacket(const MAC& mac) {
  MagicPacket packet{};
  std::fill_n(packet.begin(), 6, uint8_t{0xFF});
  // Starts after the six 0xFF bytes and steps by six; 6 + 16 * 6 = 102, so the last copy ends
  // exactly at the packet's end.
  for (size_t at = 6; at < packet.size(); at += mac.size()) {
    std::copy(mac.begin(), mac.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return packet;
}

Result<void> Send(std::string_view broadcastAddr, const MAC& mac) {
  return internal::SendToPort(broadcastAddr, mac, kWakePort);
}

namespace internal {

Result<void> SendToPort(std::string_view broadcastAddr, const MAC& mac, uint16_t port) {
  const MagicPacket packet = BuildMagicPacket(mac);
  auto addr = Destination(broadcastAddr);
  if (!addr) return Fail(addr.error());
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  // The socket API expects the port in network byte order.
  dest.sin_port = htons(port);
  dest.sin_addr = *addr;

  // Datagrams go out with sendto on an unconnected socket: an ICMP "port
  // unreachable" from an awake host must not turn a delivered packet into a
  // reported failure, as it would on a connected UDP socket.
  os::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return Fail("creating UDP connection: " + os::ErrnoText(errno));
  const int on = 1;
  // Without SO_BROADCAST the kernel refuses a send to a broadcast address with EACCES.
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return Fail("enabling broadcast: " + os::ErrnoText(errno));
  }
  // Taken once, before the loop, so the two 100 ms pauses also count against the 5 s.
  const auto deadline = steady_clock::now() + kWriteDeadline;
  for (int i = 0; i < kSendCount; ++i) {
    if (i > 0) std::this_thread::sleep_for(kPauseBetweenSends);
    // A failure skips the remaining sends, though packets sent before it are already out.
    if (auto sent = SendOnce(sock.get(), dest, packet, deadline); !sent) return sent;
  }
  return {};
}

}  // namespace internal
}  // namespace tidewell::wol
