/*
 * Converts bytes to standard base64, with or without padding, and strictly decodes the padded
 * form. The padded encoder only appends "=" to the unpadded one's output. The decoder looks
 * characters up in a table built at compile time from the encoder's alphabet, so the two
 * directions cannot disagree, and its errors give the byte offset of the first problem.
 */
#include "sshmanager/base64.h"

#include <array>

namespace tidewell::sshmanager::internal {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet. The fill comes first because 0 is the value of 'A', so characters outside
// the alphabet need a different mark, -1.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

std::unexpected<Error> IllegalAt(size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string EncodeBase64(std::span<const uint8_t> data) {
  std::string out = EncodeBase64Unpadded(data);
  // One input byte gives 2 characters and so 2 signs. For a multiple of 4 the inner result is 4,
  // which the outer remainder turns into none.
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

std::string EncodeBase64Unpadded(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left over gives 2 characters, two bytes give 3; the missing low bits are zero.
  const size_t rest = data.size() - i;
  if (rest > 0) {
    const uint32_t v = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    if (rest == 2) out.push_back(kAlphabet[v >> 6 & 63]);
  }
  return out;
}

Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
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
      const int8_t d = kDecode[static_cast<uint8_t>(c)];
      if (d < 0) return IllegalAt(at + k);
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
      ++digits;
    }
    // "TQ==" has digits 19 and 16, so the top byte is 19 * 4 + 1 = 77, "M", and with two digits
    // nothing more is written.
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (digits >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
    if (digits == 4) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace tidewell::sshmanager::internal
