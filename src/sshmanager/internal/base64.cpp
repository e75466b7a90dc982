/*
 * Strictly decodes padded standard base64, four characters at a time, and reports the byte offset
 * where the text stops being valid. White space is refused too, so callers strip it first.
 */
#include "sshmanager/internal/base64.h"

#include "common/base64.h"

namespace tidewell::sshmanager::internal {
namespace {

std::unexpected<Error> IllegalAt(size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    // The offset reported is the end of the text: for 6 characters the second group fails at byte
    // 6.
    if (text.size() - at < 4) return IllegalAt(text.size());  // a quantum cut short
    uint32_t v = 0;
    int digits = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[at + k];
      if (c == '=') {
        // Padding: only in the last quantum, after at least two digits, and
        // "x=" must be followed by "=".
        if (k < 2 || at + 4 != text.size()) return IllegalAt(at + k);
        if (k == 2 && text[at + 3] != '=') return IllegalAt(at + 3);
        break;
      }
      const int d = base64::DigitValue(c, base64::Alphabet::kStandard);
      if (d < 0) return IllegalAt(at + k);
      // The four digits land at bits 18, 12, 6 and 0, filling 24 bits, or three bytes, from the
      // top.
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
      ++digits;
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (digits >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
    if (digits == 4) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace tidewell::sshmanager::internal
