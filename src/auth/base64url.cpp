/*
 * Converts between raw bytes and unpadded base64url text, six bits per character.
 */
#include "auth/base64url.h"

#include <cstdint>

#include "common/base64.h"

namespace tidewell::auth::internal {

std::string EncodeBase64Url(std::string_view data) {
  return base64::EncodeUnpadded(data, base64::Alphabet::kUrl);
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  // Four characters carry three bytes; one left over holds only 6 bits, less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int d = base64::DigitValue(c, base64::Alphabet::kUrl);
    if (d < 0) return std::nullopt;
    // Fewer than 8 bits wait between rounds, so 24 are ample.
    acc = (acc << 6 | static_cast<uint32_t>(d)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

}  // namespace tidewell::auth::internal
