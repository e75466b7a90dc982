// Sending magic packets to a port other than 9, so tests can listen on
// loopback.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "wol/wol.h"

namespace tidewell::wol::internal {

// Send, with `port` as the destination port.
Result<void> SendToPort(std::string_view broadcastAddr, const MAC& mac, uint16_t port);

}  // namespace tidewell::wol::internal
