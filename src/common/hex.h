// Hexadecimal digits, as percent-encoding and MAC addresses write them.
#pragma once

namespace tidewell::hex {

// The value (0..15) of the hexadecimal digit `c` in either case, or -1 for
// any other character.
constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tidewell::hex
