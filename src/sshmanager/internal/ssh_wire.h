// The SSH wire encoding (RFC 4251 section 5): big-endian uint32 and
// length-prefixed strings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "sshmanager/internal/secret.h"

namespace tidewell::sshmanager::internal {

// Reads values off a byte buffer; every read is bounds-checked and a short
// buffer gives an error instead of reading past its end.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  Result<uint32_t> Uint32();
  // A uint32 length followed by that many bytes.
  Result<std::span<const uint8_t>> String();
  Result<std::span<const uint8_t>> Bytes(size_t count);

  std::span<const uint8_t> Rest() const { return data_; }

 private:
  std::span<const uint8_t> data_;
};

class WireWriter {
 public:
  void Uint32(uint32_t value);
  void String(std::span<const uint8_t> value);
  void String(std::string_view value);
  void Raw(std::span<const uint8_t> value);

  const SecretBytes& bytes() const { return out_; }
  SecretBytes Take() { return std::move(out_); }

 private:
  SecretBytes out_;
};

// True when the span holds exactly the bytes of `text`.
bool SameBytes(std::span<const uint8_t> bytes, std::string_view text);

}  // namespace tidewell::sshmanager::internal
