// SHA-256 fingerprints of public key lines, in the form OpenSSH prints.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::sshmanager {

// "SHA256:" and the unpadded standard base64 of the SHA-256 digest of the
// decoded second field of an authorized-keys line. The key type and any
// further fields are not examined. Errors: "invalid public key format" for
// fewer than two fields, "decoding public key: ..." when the second field is
// not padded standard base64.
Result<std::string> Fingerprint(std::string_view publicKeyLine);

}  // namespace tidewell::sshmanager
