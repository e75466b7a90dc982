// Decoding standard base64 with padding (RFC 4648 section 4), as
// authorized-keys lines and PEM bodies use it; common/base64.h encodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tidewell::sshmanager::internal {

// Decodes padded standard base64. Padding is required where the length needs
// it, and nothing may follow it. Fails with
// "illegal base64 data at input byte <n>".
Result<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace tidewell::sshmanager::internal
