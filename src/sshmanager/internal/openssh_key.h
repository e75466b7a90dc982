// The OpenSSH private key format ("openssh-key-v1", PEM type "OPENSSH
// PRIVATE KEY"), unencrypted, for Ed25519 keys.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "sshmanager/internal/ed25519.h"
#include "sshmanager/internal/secret.h"

namespace tidewell::sshmanager::internal {

inline constexpr std::string_view kOpenSSHPemType = "OPENSSH PRIVATE KEY";

// Reads the decoded body of an OPENSSH PRIVATE KEY block. Refuses encrypted
// keys, files with other than one key, other key types, and any structural
// fault (lengths past the end, differing check words, bad padding, a public
// key that does not belong to the private one).
Result<Ed25519Key> ParseOpenSSHPrivateKey(std::span<const uint8_t> data);

// The body of an unencrypted OPENSSH PRIVATE KEY block for `key`.
// `checkInt` is the random check word the format repeats twice.
SecretBytes EncodeOpenSSHPrivateKey(const Ed25519Key& key, std::string_view comment,
                                    uint32_t checkInt);

// The whole PEM text, body in lines of 70 characters as ssh-keygen writes.
Result<SecretString> EncodeOpenSSHPrivateKeyPem(const Ed25519Key& key, std::string_view comment);

}  // namespace tidewell::sshmanager::internal
