/*
 * Reads and writes SSH wire values. The reader narrows a view of the caller's buffer, with Bytes
 * as the one bounds check; the writer appends to a buffer that is wiped when freed.
 */
#include "sshmanager/internal/ssh_wire.h"

#include <algorithm>

namespace tidewell::sshmanager::internal {

Result<uint32_t> WireReader::Uint32() {
  auto raw = Bytes(4);
  if (!raw) return Fail(raw.error());
  const auto& b = *raw;
  // The first byte is the highest: 00 00 01 02 gives 258.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

// The span points into the caller's buffer, which must outlive it. When the body is short, the
// length has already been consumed.
Result<std::span<const uint8_t>> WireReader::String() {
  auto length = Uint32();
  if (!length) return Fail(length.error());
  return Bytes(*length);
}

Result<std::span<const uint8_t>> WireReader::Bytes(size_t count) {
  if (count > data_.size()) return Fail("key data truncated");
  auto out = data_.first(count);
  data_ = data_.subspan(count);
  return out;
}

void WireWriter::Uint32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out_.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void WireWriter::String(std::span<const uint8_t> value) {
  // Only key parts and comments are written: far below 4 GiB.
  Uint32(static_cast<uint32_t>(value.size()));
  Raw(value);
}

void WireWriter::String(std::string_view value) {
  String(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

void WireWriter::Raw(std::span<const uint8_t> value) {
  out_.insert(out_.end(), value.begin(), value.end());
}

bool SameBytes(std::span<const uint8_t> bytes, std::string_view text) {
  // The four-iterator form also compares lengths, so a mere prefix is no match.
  return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                    [](uint8_t b, char c) { return b == static_cast<uint8_t>(c); });
}

}  // namespace tidewell::sshmanager::internal
