/*
 * Finds and writes PEM blocks. FindPemBlock tries each BEGIN marker at the start of a line and
 * returns the first block that ParseBlockAt can read to its matching END line and decode; broken
 * blocks are passed over. EncodePem does the reverse with a chosen line width. Buffers that hold
 * key material outside the secret types are wiped before they are released.
 */
#include "sshmanager/internal/pem.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/base64.h"
#include "sshmanager/internal/base64.h"

namespace tidewell::sshmanager::internal {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the next line (without its line feed) from `rest`.
std::string_view NextLine(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  // Without a line feed the line is all that remains and `rest` becomes empty, which ends the
  // caller's loop. Trimming also removes the carriage return of CRLF files.
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return TrimRight(line);
}

// The block whose BEGIN line is the first line of `text`, if it is sound.
std::optional<PemBlock> ParseBlockAt(std::string_view text) {
  std::string_view rest = text;
  const std::string_view begin = NextLine(rest);
  // A line that passes has at least 11 + 5 = 16 characters, so the length of the type computed
  // below cannot wrap.
  if (!begin.starts_with(kBegin) || !begin.ends_with(kDashes) ||
      begin.size() < kBegin.size() + kDashes.size()) {
    return std::nullopt;
  }
  PemBlock block;
  block.type =
      std::string(begin.substr(kBegin.size(), begin.size() - kBegin.size() - kDashes.size()));
  // The END line must repeat the type exactly, so a different block's END line does not close this
  // one.
  const std::string endLine = std::string(kEnd) + block.type + std::string(kDashes);

  SecretString body;
  bool inHeaders = true;
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    if (line == endLine) {
      auto decoded = DecodeBase64(std::string_view(body.data(), body.size()));
      if (!decoded) return std::nullopt;
      block.bytes.assign(decoded->begin(), decoded->end());
      OPENSSL_cleanse(decoded->data(), decoded->size());
      return block;
    }
    // A colon is not a base64 character, so lines with one are headers until the first line
    // without, blank or not. After that a colon goes into the body and makes decoding fail.
    if (inHeaders && line.find(':') != std::string_view::npos) {
      if (line.starts_with("Proc-Type:") && line.find("ENCRYPTED") != std::string_view::npos) {
        // Only noted here: the body is still decoded, and the caller gets the flag along with the
        // bytes.
        block.encrypted = true;
      }
      continue;
    }
    inHeaders = false;
    for (char c : line) {
      if (!IsSpace(c)) body.push_back(c);
    }
  }
  // The text ended before the END line.
  return std::nullopt;
}

}  // namespace

std::optional<PemBlock> FindPemBlock(std::string_view text) {
  for (size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    // A marker in the middle of a line is not a block; the search resumes one character further
    // on.
    if (at != 0 && text[at - 1] != '\n') continue;
    if (auto block = ParseBlockAt(text.substr(at))) return block;
  }
  return std::nullopt;
}

SecretString EncodePem(std::string_view type, std::span<const uint8_t> bytes, size_t lineWidth) {
  std::string body = base64::Encode(bytes, base64::Alphabet::kStandard);
  SecretString out;
  out.append(kBegin).append(type).append(kDashes).push_back('\n');
  // 100 characters at width 70 make lines of 70 and 30. `lineWidth` must not be zero, or the loop
  // would never advance.
  for (size_t at = 0; at < body.size(); at += lineWidth) {
    out.append(body.data() + at, std::min(lineWidth, body.size() - at)).push_back('\n');
  }
  out.append(kEnd).append(type).append(kDashes).push_back('\n');
  // The base64 text reveals the key as much as the bytes do, and a plain string does not wipe
  // itself.
  OPENSSL_cleanse(body.data(), body.size());
  return out;
}

}  // namespace tidewell::sshmanager::internal
