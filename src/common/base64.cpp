/*
 * Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes into a digit string.
 * The other encoders go through the span version of EncodeUnpadded, and the decode tables are
 * built at compile time from the same digit strings.
 */
#include "common/base64.h"

#include <array>

namespace tidewell::base64 {
namespace {

constexpr std::string_view kStandardDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> MakeDecodeTable(std::string_view digits) {
  std::array<int8_t, 256> table{};
  // 0 is the value of 'A', so other characters need -1.
  table.fill(-1);
  for (size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<uint8_t>(digits[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr auto kStandardValues = MakeDecodeTable(kStandardDigits);
constexpr auto kUrlValues = MakeDecodeTable(kUrlDigits);

}  // namespace

std::string EncodeUnpadded(std::span<const uint8_t> data, Alphabet alphabet) {
  const std::string_view digits = alphabet == Alphabet::kUrl ? kUrlDigits : kStandardDigits;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    out.push_back(digits[v >> 18 & 63]);
    out.push_back(digits[v >> 12 & 63]);
    out.push_back(digits[v >> 6 & 63]);
    out.push_back(digits[v & 63]);
  }
  const size_t rest = data.size() - i;
  // One left byte 0xFF gives v = 0xFF0000 and indexes 63 and 48, "/w" in the standard alphabet;
  // two such bytes give 63, 63 and 60, "//8".
  if (rest > 0) {
    const uint32_t v = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out.push_back(digits[v >> 18 & 63]);
    out.push_back(digits[v >> 12 & 63]);
    if (rest == 2) out.push_back(digits[v >> 6 & 63]);
  }
  return out;
}

std::string EncodeUnpadded(std::string_view data, Alphabet alphabet) {
  return EncodeUnpadded(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      alphabet);
}

std::string Encode(std::span<const uint8_t> data, Alphabet alphabet) {
  std::string out = EncodeUnpadded(data, alphabet);
  // The outer % 4 turns the 4 of a complete last group into no padding; 6 digits get two "=".
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

int DigitValue(char c, Alphabet alphabet) {
  const auto& values = alphabet == Alphabet::kUrl ? kUrlValues : kStandardValues;
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  return values[static_cast<uint8_t>(c)];
}

}  // namespace tidewell::base64
