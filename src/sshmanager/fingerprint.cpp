/*
 * Derives the SHA-256 fingerprint of a public key line: the line is split at white space, its
 * second field is decoded to the key blob, and the digest of that blob is printed in base64.
 */
#include "sshmanager/fingerprint.h"

#include <openssl/sha.h>

#include <vector>

#include "common/base64.h"
#include "sshmanager/internal/base64.h"

namespace tidewell::sshmanager {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The white-space separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsSpace(line[at])) ++at;
    // White space at the end of the line leaves an empty range here, which must not count as a
    // field.
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

}  // namespace

Result<std::string> Fingerprint(std::string_view publicKeyLine) {
  const auto fields = Fields(publicKeyLine);
  if (fields.size() < 2) return Fail("invalid public key format");
  auto blob = internal::DecodeBase64(fields[1]);
  if (!blob) return Fail(Error::wrap("decoding public key", blob.error()));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash covers the decoded bytes, not the text, so a changed comment leaves the fingerprint
  // the same.
  SHA256(blob->data(), blob->size(), digest);
  return "SHA256:" + base64::EncodeUnpadded(digest, base64::Alphabet::kStandard);
}

}  // namespace tidewell::sshmanager
