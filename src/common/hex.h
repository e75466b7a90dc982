// Hexadecimal digits, as percent-encoding, MAC addresses, digests and
// random names write them.
#pragma once

#include <cstddef>
#include <string>

namespace tidewell::hex {

// `size` bytes at `data` as lower-case hexadecimal, two digits a byte.
inline std::string Encode(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

// The value (0..15) of the hexadecimal digit `c` in either case, or -1 for
// any other character.
constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tidewell::hex
