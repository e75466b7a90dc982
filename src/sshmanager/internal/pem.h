// PEM blocks (RFC 7468): "-----BEGIN <type>-----", base64 lines,
// "-----END <type>-----".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sshmanager/internal/secret.h"

namespace tidewell::sshmanager::internal {

struct PemBlock {
  std::string type;
  // RFC 1421 headers ("Proc-Type: 4,ENCRYPTED") mark an encrypted body.
  bool encrypted = false;
  SecretBytes bytes;
};

// The first well-formed block in `text`: BEGIN and END lines of the same
// type at the start of a line, a body that is valid base64. Text before and
// after the block is ignored.
std::optional<PemBlock> FindPemBlock(std::string_view text);

// One block with the body in lines of `lineWidth` characters, each line
// (the END line included) followed by a line feed.
SecretString EncodePem(std::string_view type, std::span<const uint8_t> bytes, size_t lineWidth);

}  // namespace tidewell::sshmanager::internal
