// Ed25519 key pairs on OpenSSL 3, and their PKCS #8 and SSH encodings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sshmanager/internal/secret.h"

namespace tidewell::sshmanager::internal {

inline constexpr size_t kEd25519Size = 32;
inline constexpr std::string_view kEd25519KeyType = "ssh-ed25519";

using Ed25519Public = std::array<uint8_t, kEd25519Size>;

struct Ed25519Key {
  SecretBytes seed;  // the 32-byte private key of RFC 8032
  Ed25519Public publicKey{};
};

// A new key from OpenSSL's secure random source.
Result<Ed25519Key> GenerateEd25519();
// The key of a 32-byte seed, its public half derived.
Result<Ed25519Key> Ed25519FromSeed(std::span<const uint8_t> seed);

// PKCS #8 PrivateKeyInfo (RFC 8410), DER, and its PEM "PRIVATE KEY" form in
// lines of 64 characters.
Result<SecretBytes> EncodePKCS8(const Ed25519Key& key);
Result<SecretString> EncodePKCS8Pem(const Ed25519Key& key);
// Reads a PrivateKeyInfo holding an Ed25519 key; other key types and
// trailing bytes are refused.
Result<Ed25519Key> DecodePKCS8(std::span<const uint8_t> der);

// The SSH wire blob: string "ssh-ed25519", string <32 bytes>.
SecretBytes PublicKeyBlob(const Ed25519Public& key);
// "ssh-ed25519 <base64 of the blob>", without comment.
std::string AuthorizedKey(const Ed25519Public& key);

}  // namespace tidewell::sshmanager::internal
