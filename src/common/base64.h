// Base64 digits (RFC 4648) in the standard alphabet (section 4) or the
// URL-safe one (section 5), with or without "=" padding. Decoders differ in
// what they refuse and stay with their formats; they share DigitValue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tidewell::base64 {

enum class Alphabet {
  kStandard,  // A-Z a-z 0-9 + /
  kUrl,       // A-Z a-z 0-9 - _
};

// Every 3 bytes become 4 digits; a last 1 or 2 bytes become 2 or 3 digits.
std::string EncodeUnpadded(std::span<const uint8_t> data, Alphabet alphabet);
std::string EncodeUnpadded(std::string_view data, Alphabet alphabet);

// EncodeUnpadded followed by "=" up to a multiple of 4 digits.
std::string Encode(std::span<const uint8_t> data, Alphabet alphabet);

// The value (0..63) of the digit `c`, or -1 for a character outside the
// alphabet ("=" included).
int DigitValue(char c, Alphabet alphabet);

}  // namespace tidewell::base64
