/*
 * Reads and writes the unencrypted OpenSSH private key container for a single Ed25519 key. The
 * outer layer holds the cipher and kdf names, the key count, the public blob and a private
 * section; the inner layer holds two check words, the key, a comment and padding. Parsing goes
 * through the fields in that order and stops at the first fault, then rebuilds the key from its
 * seed and compares it with each stored public copy. Encoding writes the same layout, and the PEM
 * variant adds a random check word and the text armor.
 */
#include "sshmanager/internal/openssh_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "sshmanager/internal/pem.h"
#include "sshmanager/internal/ssh_wire.h"

namespace tidewell::sshmanager::internal {
namespace {

// The explicit length keeps the terminating zero byte, which is part of the magic: 14 characters
// and the zero make 15.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr size_t kBlockSize = 8;  // the cipher "none" pads to 8 bytes

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Spans of different lengths compare unequal, so callers need not check sizes first.
bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Each step's bounds error becomes "malformed OpenSSH key: <what>".
template <typename T>
Result<T> Need(Result<T> r, std::string_view what) {
  if (!r) return Fail("malformed OpenSSH key: " + std::string(what));
  return r;
}

}  // namespace

Result<Ed25519Key> ParseOpenSSHPrivateKey(std::span<const uint8_t> data) {
  if (data.size() < kMagic.size() || !Equal(data.first(kMagic.size()), AsBytes(kMagic))) {
    return Fail("malformed OpenSSH key: bad magic");
  }
  WireReader outer(data.subspan(kMagic.size()));
  auto cipher = Need(outer.String(), "cipher name");
  if (!cipher) return Fail(cipher.error());
  auto kdf = Need(outer.String(), "kdf name");
  if (!kdf) return Fail(kdf.error());
  auto kdfOptions = Need(outer.String(), "kdf options");
  if (!kdfOptions) return Fail(kdfOptions.error());
  // Tested before the rest is read, because with a cipher the private section would be ciphertext
  // and fail with a misleading error.
  if (!SameBytes(*cipher, "none") || !SameBytes(*kdf, "none")) {
    return Fail("this private key is passphrase protected");
  }
  auto count = Need(outer.Uint32(), "key count");
  if (!count) return Fail(count.error());
  if (*count != 1) return Fail("multi-key files are not supported");
  auto publicBlob = Need(outer.String(), "public key");
  if (!publicBlob) return Fail(publicBlob.error());
  auto section = Need(outer.String(), "private section");
  if (!section) return Fail(section.error());
  if (!outer.Rest().empty()) return Fail("malformed OpenSSH key: trailing data");

  WireReader inner(*section);
  auto check1 = Need(inner.Uint32(), "check word");
  if (!check1) return Fail(check1.error());
  auto check2 = Need(inner.Uint32(), "check word");
  if (!check2) return Fail(check2.error());
  // With encryption, differing words reveal a wrong passphrase; in a plain file they show damage.
  if (*check1 != *check2) return Fail("malformed OpenSSH key: check words differ");
  auto keyType = Need(inner.String(), "key type");
  if (!keyType) return Fail(keyType.error());
  if (!SameBytes(*keyType, kEd25519KeyType)) {
    std::string shown;
    // The name comes from the file, so bytes outside printable ASCII are shown as "?" to keep the
    // message readable.
    for (uint8_t b : *keyType) shown.push_back(b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '?');
    return Fail("unsupported key type " + shown);
  }
  auto pub = Need(inner.String(), "ed25519 public key");
  if (!pub) return Fail(pub.error());
  auto priv = Need(inner.String(), "ed25519 private key");
  if (!priv) return Fail(priv.error());
  auto comment = Need(inner.String(), "comment");
  if (!comment) return Fail(comment.error());
  // What is left after the comment must count up from 1: 1, 2, 3 passes and 1, 2, 2 fails. No
  // padding at all passes too.
  const auto padding = inner.Rest();
  for (size_t i = 0; i < padding.size(); ++i) {
    if (padding[i] != i + 1) return Fail("malformed OpenSSH key: bad padding");
  }
  // The private part is seed || public key.
  if (pub->size() != kEd25519Size || priv->size() != 2 * kEd25519Size) {
    return Fail("malformed OpenSSH key: bad ed25519 key length");
  }
  if (!Equal(priv->subspan(kEd25519Size), *pub)) {
    return Fail("malformed OpenSSH key: public key does not match private key");
  }
  // The stored public copies could agree with each other and still not belong to this seed, so the
  // public half is derived anew and checked against both the inner copy and the outer blob.
  auto key = Ed25519FromSeed(priv->first(kEd25519Size));
  if (!key) return Fail(key.error());
  if (!Equal(key->publicKey, *pub) || !Equal(PublicKeyBlob(key->publicKey), *publicBlob)) {
    return Fail("malformed OpenSSH key: public key does not match private key");
  }
  return key;
}

SecretBytes EncodeOpenSSHPrivateKey(const Ed25519Key& key, std::string_view comment,
                                    uint32_t checkInt) {
  WireWriter section;
  section.Uint32(checkInt);
  section.Uint32(checkInt);
  section.String(kEd25519KeyType);
  section.String(key.publicKey);
  // The format stores seed and public key together as one 64-byte string.
  SecretBytes priv(key.seed.begin(), key.seed.end());
  priv.insert(priv.end(), key.publicKey.begin(), key.publicKey.end());
  section.String(priv);
  section.String(comment);
  // Before padding the section has 131 bytes plus the comment. A 1-byte comment gives 132, so 1,
  // 2, 3, 4 are added to reach 136; a 5-byte comment needs none.
  for (uint8_t pad = 1; section.bytes().size() % kBlockSize != 0; ++pad) {
    section.Raw(std::span(&pad, 1));
  }

  WireWriter out;
  out.Raw(AsBytes(kMagic));
  out.String("none");
  out.String("none");
  out.String("");
  out.Uint32(1);
  out.String(PublicKeyBlob(key.publicKey));
  out.String(section.bytes());
  return out.Take();
}

Result<SecretString> EncodeOpenSSHPrivateKeyPem(const Ed25519Key& key, std::string_view comment) {
  uint32_t checkInt = 0;
  // Any value will do, so the byte order of the random bytes does not matter.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&checkInt), sizeof checkInt) != 1) {
    return Fail("reading random bytes failed");
  }
  return EncodePem(kOpenSSHPemType, EncodeOpenSSHPrivateKey(key, comment, checkInt), 70);
}

}  // namespace tidewell::sshmanager::internal
