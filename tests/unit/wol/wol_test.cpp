/*
 * Exercises MAC parsing, magic packet layout and UDP sending against exact bytes and exact error
 * texts. The parsing and layout tests work purely on values, while the delivery tests put a real
 * socket on loopback and pass its port to internal::SendToPort, so what was sent can be read back.
 * BuildMagicPacket supplies the expected datagram there, which means the delivery test relies on
 * the layout test for the format itself.
 */
#include "wol/wol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "wol/internal/send_to_port.h"

namespace tidewell::wol {
namespace {

using os::UniqueFd;

TEST(ParseMAC, AcceptsSeparatorsAndCase) {
  const MAC want = {0xaa, 0xbb, 0xcc, 0x01, 0x02, 0xef};
  for (const char* text : {"aa:bb:cc:01:02:ef", "AA:BB:CC:01:02:EF", "aa-bb-cc-01-02-ef",
                           "AA-bb-Cc-01:02:eF", "aa:bb-cc:01-02:ef"}) {
    // Streamed operands of an ASSERT are evaluated only on failure, so error() is not called on a
    // result that holds a value.
    auto mac = ParseMAC(text);
    ASSERT_TRUE(mac.has_value()) << text << ": " << mac.error().message();
    EXPECT_EQ(*mac, want) << text;
  }
}

// The error text shows the input lower-cased with '-' turned into ':', but spaces are kept: "
// AA-BB-CC-DD-EE-FF" is reported as " aa:bb:cc:dd:ee:ff". Several cases, such as
// "aa::bb:cc:dd:ee:f" and "a:bb:cc:dd:ee:fff", have the valid length of 17, so a length check
// alone would not refuse them.
TEST(ParseMAC, RefusesMalformedWithNormalisedText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"aabbccddeeff", "aabbccddeeff"},
      {"AA:BB:CC:DD:EE:FF:00", "aa:bb:cc:dd:ee:ff:00"},
      {" AA-BB-CC-DD-EE-FF", " aa:bb:cc:dd:ee:ff"},
      {"aa:bb:cc:dd:ee:ff ", "aa:bb:cc:dd:ee:ff "},
      {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee"},
      {"aa::bb:cc:dd:ee:f", "aa::bb:cc:dd:ee:f"},
      {"gg:bb:cc:dd:ee:ff", "gg:bb:cc:dd:ee:ff"},
      {"a:bb:cc:dd:ee:fff", "a:bb:cc:dd:ee:fff"},
      {"aa.bb.cc.dd.ee.ff", "aa.bb.cc.dd.ee.ff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto mac = ParseMAC(c.text);
    ASSERT_FALSE(mac.has_value()) << c.text;
    EXPECT_EQ(mac.error().message(), "invalid MAC address: " + c.shown);
  }
}

TEST(BuildMagicPacket, SixFFThenSixteenCopies) {
  const MAC mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0xff};
  const MagicPacket packet = BuildMagicPacket(mac);
  ASSERT_EQ(packet.size(), 102u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF) << i;
  // 6 + 16 * 6 = 102 bytes. Index 6 maps to mac[0] and index 101 to mac[95 % 6] = mac[5].
  for (size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

// A UDP socket bound to an ephemeral port of 127.0.0.1.
struct LoopbackReceiver {
  UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;

  LoopbackReceiver() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The port was left at 0 for bind, so the kernel picks one, and getsockname is needed to learn
    // which.
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
  }

  // Up to `count` datagrams, waiting at most a few seconds for each.
  std::vector<std::vector<uint8_t>> Receive(size_t count) const {
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < count) {
      pollfd pfd{.fd = fd.get(), .events = POLLIN, .revents = 0};
      // A timeout or poll error ends the loop, so the caller gets fewer than `count` datagrams and
      // must check the size.
      if (::poll(&pfd, 1, 5000) != 1) break;
      // Larger than the 102 bytes expected, so an overlong datagram shows up as a mismatch instead
      // of being cut to fit.
      std::vector<uint8_t> buf(2048);
      const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) break;
      buf.resize(static_cast<size_t>(n));
      got.push_back(std::move(buf));
    }
    return got;
  }

  // Peeks without waiting, leaving any datagram queued. A zero-length datagram gives 0 and so
  // counts as present.
  bool Empty() const {
    char byte = 0;
    return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
  }
};

TEST(Send, DeliversThreeMagicPacketsToLoopback) {
  const MAC mac = {0x52, 0x54, 0x00, 0xab, 0xcd, 0xef};
  const MagicPacket want = BuildMagicPacket(mac);
  for (const char* addr : {"127.0.0.1", "::ffff:127.0.0.1"}) {
    // A fresh socket per address keeps datagrams from one pass out of the next one's count.
    LoopbackReceiver receiver;
    auto sent = internal::SendToPort(addr, mac, receiver.port);
    ASSERT_TRUE(sent.has_value()) << addr << ": " << sent.error().message();
    const auto got = receiver.Receive(3);
    ASSERT_EQ(got.size(), 3u) << addr;
    EXPECT_TRUE(receiver.Empty()) << addr;
    for (const auto& datagram : got) {
      EXPECT_EQ(datagram, std::vector<uint8_t>(want.begin(), want.end())) << addr;
    }
  }
}

TEST(Send, RefusesNonLiteralAddressesBeforeSending) {
  const MAC mac = {1, 2, 3, 4, 5, 6};
  // "localhost" would reach the receiver if names were resolved.
  const std::vector<std::string> refused = {"localhost",
                                            "127.0.0.1:9",
                                            "127.1",
                                            " 127.0.0.1",
                                            "127.0.0.1 ",
                                            "256.1.1.1",
                                            std::string("127.0.0.1\0x", 11)};
  for (const std::string& addr : refused) {
    LoopbackReceiver receiver;
    auto sent = internal::SendToPort(addr, mac, receiver.port);
    ASSERT_FALSE(sent.has_value()) << addr;
    EXPECT_EQ(sent.error().message(), "invalid broadcast address: " + addr);
    EXPECT_TRUE(receiver.Empty()) << addr;
  }
}

TEST(Send, RefusesPlainIPv6) {
  auto sent = Send("::1", MAC{1, 2, 3, 4, 5, 6});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "creating UDP connection: address ::1: non-IPv4 address");
}

}  // namespace
}  // namespace tidewell::wol
