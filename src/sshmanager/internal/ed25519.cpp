/*
 * Creates, loads and serializes Ed25519 keys through OpenSSL. Each path to an Ed25519Key
 * (generation, seed, PKCS #8) ends in KeyOf, which reads both halves back from OpenSSL, so the
 * public half matches the seed. Encoding goes the other way, from the seed through PkeyOf to DER
 * and PEM. The SSH forms need only the public half and do not involve OpenSSL.
 */
#include "sshmanager/internal/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

#include "common/base64.h"
#include "sshmanager/internal/pem.h"
#include "sshmanager/internal/ssh_wire.h"

namespace tidewell::sshmanager::internal {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free>;

// The oldest queued OpenSSL error, or `fallback`; clears the queue.
Error OpenSSLError(std::string_view fallback) {
  // ERR_get_error takes one entry off the thread's queue. The rest are dropped so that a later
  // failure does not report a leftover of this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(fallback));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(text);
}

// Copies the raw halves out of an OpenSSL key after refusing any type but Ed25519. The caller
// keeps ownership of `pkey`.
Result<Ed25519Key> KeyOf(const EVP_PKEY* pkey) {
  if (EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
    const char* name = OBJ_nid2sn(EVP_PKEY_get_id(pkey));
    return Fail(std::string("unsupported key type ") + (name != nullptr ? name : "unknown"));
  }
  Ed25519Key key;
  key.seed.resize(kEd25519Size);
  // Both lengths go in as the buffer's capacity and come back as the bytes written, which is why
  // they are checked again after the calls.
  size_t seedLen = key.seed.size();
  size_t pubLen = key.publicKey.size();
  if (EVP_PKEY_get_raw_private_key(pkey, key.seed.data(), &seedLen) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey, key.publicKey.data(), &pubLen) != 1 ||
      seedLen != kEd25519Size || pubLen != kEd25519Size) {
    return Fail(OpenSSLError("reading ed25519 key"));
  }
  return key;
}

// Loads only the seed; OpenSSL derives the public half, and key.publicKey is not consulted.
Result<Pkey> PkeyOf(const Ed25519Key& key) {
  Pkey pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
  if (!pkey) return Fail(OpenSSLError("loading ed25519 key"));
  return pkey;
}

}  // namespace

Result<Ed25519Key> GenerateEd25519() {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) return Fail(OpenSSLError("key generation failed"));
  return KeyOf(pkey.get());
}

Result<Ed25519Key> Ed25519FromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != kEd25519Size) return Fail("invalid ed25519 private key length");
  Ed25519Key key;
  key.seed.assign(seed.begin(), seed.end());
  auto pkey = PkeyOf(key);
  if (!pkey) return Fail(pkey.error());
  return KeyOf(pkey->get());
}

Result<SecretBytes> EncodePKCS8(const Ed25519Key& key) {
  auto pkey = PkeyOf(key);
  if (!pkey) return Fail(pkey.error());
  Pkcs8 info(EVP_PKEY2PKCS8(pkey->get()));
  if (!info) return Fail(OpenSSLError("encoding PKCS #8"));
  // A null output only measures the encoding, so the buffer can be allocated at its exact size.
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (len <= 0) return Fail(OpenSSLError("encoding PKCS #8"));
  SecretBytes der(static_cast<size_t>(len));
  // The encoder moves the pointer it is given past what it wrote, so it gets a copy.
  unsigned char* out = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) != len) {
    return Fail(OpenSSLError("encoding PKCS #8"));
  }
  return der;
}

Result<SecretString> EncodePKCS8Pem(const Ed25519Key& key) {
  auto der = EncodePKCS8(key);
  if (!der) return Fail(der.error());
  return EncodePem("PRIVATE KEY", *der, 64);
}

Result<Ed25519Key> DecodePKCS8(std::span<const uint8_t> der) {
  const unsigned char* in = der.data();
  Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(der.size())));
  if (!info) return Fail(OpenSSLError("malformed PKCS #8 key"));
  // The decoder has moved `in` past the structure it read; anything short of the end of the input
  // means extra bytes follow.
  if (in != der.data() + der.size()) return Fail("trailing data after PKCS #8 key");
  Pkey pkey(EVP_PKCS82PKEY(info.get()));
  if (!pkey) return Fail(OpenSSLError("malformed PKCS #8 key"));
  return KeyOf(pkey.get());
}

// Each string carries a 4-byte length, so the blob is 4 + 11 + 4 + 32 = 51 bytes.
SecretBytes PublicKeyBlob(const Ed25519Public& key) {
  WireWriter w;
  w.String(kEd25519KeyType);
  w.String(key);
  return w.Take();
}

std::string AuthorizedKey(const Ed25519Public& key) {
  return std::string(kEd25519KeyType) + " " +
         base64::Encode(PublicKeyBlob(key), base64::Alphabet::kStandard);
}

}  // namespace tidewell::sshmanager::internal
