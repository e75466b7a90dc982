// Wake-on-LAN: MAC addresses, the magic packet and sending it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace tidewell::wol {

// Six bytes in the order written.
using MAC = std::array<uint8_t, 6>;

inline constexpr size_t kMagicPacketSize = 102;
using MagicPacket = std::array<uint8_t, kMagicPacketSize>;

// The UDP port magic packets go to.
inline constexpr uint16_t kWakePort = 9;

// Reads "aa:bb:cc:dd:ee:ff"; dashes, colons or a mixture, either case.
// Anything else (surrounding blanks, no separators, a seventh pair) gives
// "invalid MAC address: <text with dashes as colons, lower-cased>".
Result<MAC> ParseMAC(std::string_view text);

// Six 0xFF bytes followed by 16 copies of the address.
MagicPacket BuildMagicPacket(const MAC& mac);

// Sends the magic packet three times, 100 ms apart, as UDP datagrams to
// port 9 of `broadcastAddr` (a literal IPv4 address, or an IPv4-mapped IPv6
// one) or, when it is empty, of 255.255.255.255. Broadcasting is enabled on
// the socket; all writes share a 5 s deadline. A host name or a text with a
// port gives "invalid broadcast address: <text>" and sends nothing.
Result<void> Send(std::string_view broadcastAddr, const MAC& mac);

}  // namespace tidewell::wol
