// The SSH key files of the server and of generated key pairs.
//
// Keys are Ed25519, made from OpenSSL's secure random source. A private key
// file holds one PEM block "PRIVATE KEY" (PKCS #8, unencrypted, mode 0600);
// its public file holds the OpenSSH authorized-keys line
// "ssh-ed25519 <base64 of the wire blob> <comment>" without a line feed
// (mode 0644). Directories are created with mode 0700.
//
// Private keys are read back from PKCS #8 PEM or from the unencrypted
// OpenSSH private key format that ssh-keygen writes. Nothing here logs.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::sshmanager {

// The files and lines of a newly generated key pair.
struct KeyPair {
  std::string privateKeyPath;
  std::string publicKeyPath;
  std::string publicKey;  // the public line, comment = the key's name
  std::string fingerprint;
};

// A public key line rebuilt from a private key file, with its fingerprint.
struct PublicKeyLine {
  std::string publicKey;
  std::string fingerprint;
};

// Name of the server's private key file inside the SSH directory; the
// public file adds ".pub".
inline constexpr std::string_view kServerKeyFileName = "id_ed25519";

// Makes sure `sshDir`/id_ed25519 and its public file exist and gives the
// public key line. A missing private key is generated (comment "tidewell";
// a failure leaves neither file);
// an existing one is reused. An existing public file is returned as it is
// when it holds a line with a fingerprint, and rebuilt from the private key
// (comment "tidewell") when it does not. A missing public file next to an
// existing private key is an error ("reading public key: ...").
Result<std::string> EnsureServerKey(const std::string& sshDir);

// What GenerateKeyPair does when a file is at the private path already.
enum class ExistingKeyFiles {
  kRefuse,   // fail with "key already exists"
  kReplace,  // remove it and its public file (a pair no stored key names)
};

// The private key path of the generated pair `name` in `dir`:
// `dir`/<name>.key.
std::string GeneratedKeyPath(std::string_view name, const std::string& dir);

// Writes a new pair `dir`/<name>.key and `dir`/<name>.key.pub with the name
// as comment. The name must be one plain file-name element: not empty, not
// "." or "..", no "/", no control characters, quotes or backslashes (blanks
// are allowed); anything else gives "invalid key name: ...". A failure at
// any step leaves neither file behind.
Result<KeyPair> GenerateKeyPair(std::string_view name, const std::string& dir,
                                ExistingKeyFiles existing = ExistingKeyFiles::kRefuse);

// The authorized-keys form of the public half of a private key file,
// without comment: "ssh-ed25519 AAAA...".
Result<std::string> PublicKeyFromPrivateKeyFile(const std::string& path);

// PublicKeyFromPrivateKeyFile plus " " and `comment`, with its fingerprint.
Result<PublicKeyLine> RegeneratePublicKeyFromPrivateKeyFile(const std::string& path,
                                                            std::string_view comment);

// Writes the key of `privateKeyPath` (PKCS #8 PEM or OpenSSH format) to
// `outPath` in the OpenSSH private key format, mode 0600, which every
// OpenSSH client reads. The file is replaced atomically, so a reader never
// sees it half-written.
Result<void> WriteOpenSSHPrivateKey(const std::string& privateKeyPath, const std::string& outPath);

// The key of `privateKeyPath` (PKCS #8 PEM or OpenSSH format) as the text of
// an unencrypted OpenSSH private key file carrying `comment`: the same form
// as WriteOpenSSHPrivateKey, for handing a key to a person. The file itself
// is left as it is.
Result<std::string> OpenSSHPrivateKeyText(const std::string& privateKeyPath,
                                          std::string_view comment);

}  // namespace tidewell::sshmanager
