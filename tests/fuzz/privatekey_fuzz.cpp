// Private key files (PKCS #8 PEM or OpenSSH format): any file content gives
// an error or a public key line with a fingerprint, and a key that reads
// back writes out in the OpenSSH format as the same key.
#include <string>

#include "scratch.h"
#include "sshmanager/fingerprint.h"
#include "sshmanager/keys.h"

using tidewell::fuzz::Check;
namespace ssh = tidewell::sshmanager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = tidewell::fuzz::WriteScratchFile("key", text);
  auto pub = ssh::PublicKeyFromPrivateKeyFile(path);
  if (!pub) {
    Check(!pub.error().message().empty());
    return 0;
  }
  Check(pub->starts_with("ssh-ed25519 "));
  auto fp = ssh::Fingerprint(*pub);
  Check(fp.has_value());

  auto line = ssh::RegeneratePublicKeyFromPrivateKeyFile(path, "fuzz");
  Check(line && line->publicKey == *pub + " fuzz" && line->fingerprint == *fp);

  const std::string converted = tidewell::fuzz::ScratchDir() + "/key-openssh";
  Check(ssh::WriteOpenSSHPrivateKey(path, converted).has_value());
  auto again = ssh::PublicKeyFromPrivateKeyFile(converted);
  Check(again && *again == *pub);
  return 0;
}
