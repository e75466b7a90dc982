// Fingerprints of public key lines: any text gives an error or a fingerprint
// of the exact OpenSSH shape, and the comment never changes it.
#include <cstdlib>
#include <string>

#include "sshmanager/fingerprint.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto fp = tidewell::sshmanager::Fingerprint(line);
  if (!fp) {
    Check(!fp.error().message().empty());
    return 0;
  }
  // "SHA256:" and 43 characters: 32 bytes in unpadded base64.
  Check(fp->size() == 7 + 43 && fp->starts_with("SHA256:"));
  for (char c : std::string_view(*fp).substr(7)) Check(IsBase64Char(c));
  auto commented = tidewell::sshmanager::Fingerprint(std::string(line) + " another-comment");
  Check(commented && *commented == *fp);
  return 0;
}
