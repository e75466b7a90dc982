/*
 * Checks the reading and writing of Ed25519 private keys in two containers, OpenSSH's own and
 * PKCS#8. Keys written by ssh-keygen and OpenSSL are parsed, which holds the readers to the output
 * of other programs, and keys from the own encoders are parsed back and compared by seed and
 * public key. Refusal tests feed shortened, damaged, encrypted and foreign keys; where they
 * compare messages, they pin which check turned the key down.
 */
#include "sshmanager/internal/openssh_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sshmanager/internal/ed25519.h"
#include "sshmanager/internal/pem.h"
#include "sshmanager/keys.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "unit/sshmanager/keygen.h"

namespace tidewell::sshmanager::internal {
namespace {

using tidewell::testing::ReadFile;
using tidewell::testing::ScratchDir;
using tidewell::testing::WriteFile;

// The decoded body of an ssh-keygen key.
SecretBytes SshKeygenBody(const ScratchDir& tmp) {
  // These are EXPECTs because gtest's ASSERT macros return without a value, which does not compile
  // in a function that returns one.
  EXPECT_TRUE(testutil::SshKeygen(tmp / "id"));
  auto block = FindPemBlock(ReadFile(tmp / "id"));
  EXPECT_TRUE(block.has_value());
  EXPECT_EQ(block->type, kOpenSSHPemType);
  return block->bytes;
}

TEST(OpenSSHKey, ReadsSshKeygenOutput) {
  ScratchDir tmp{"tw-ssh-"};
  const SecretBytes body = SshKeygenBody(tmp);
  auto key = ParseOpenSSHPrivateKey(body);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(AuthorizedKey(key->publicKey), testutil::KeyPart(ReadFile(tmp / "id.pub")));
}

TEST(OpenSSHKey, EncodeThenParseGivesTheSameKey) {
  auto key = GenerateEd25519();
  ASSERT_TRUE(key.has_value());
  // The comment's length changes the padding: the fields before it take 131 bytes plus the
  // comment, so filling up to a multiple of 8 takes 5, 4 and 5 bytes.
  for (const std::string comment : {"", "c", "a longer comment"}) {
    const SecretBytes body = EncodeOpenSSHPrivateKey(*key, comment, 0x01020304);
    auto back = ParseOpenSSHPrivateKey(body);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->seed, key->seed);
    EXPECT_EQ(back->publicKey, key->publicKey);
  }
}

TEST(OpenSSHKey, EveryTruncationIsRefused) {
  ScratchDir tmp{"tw-ssh-"};
  const SecretBytes body = SshKeygenBody(tmp);
  // Runs from the empty body to one byte short; the whole body is left out because it is a valid
  // key.
  for (size_t len = 0; len < body.size(); ++len) {
    EXPECT_FALSE(ParseOpenSSHPrivateKey(std::span(body).first(len)).has_value()) << len;
  }
}

TEST(OpenSSHKey, CorruptionsAreRefused) {
  auto key = GenerateEd25519();
  ASSERT_TRUE(key.has_value());
  const SecretBytes good = EncodeOpenSSHPrivateKey(*key, "c", 7);
  // Offsets inside the private section: magic(15) + "none"(8) + "none"(8) +
  // ""(4) + count(4) + blob(4+51) + section length(4) = 98.
  constexpr size_t kSection = 98;
  struct Case {
    const char* name;
    std::function<void(SecretBytes&)> damage;
    std::string error;
  };
  // Numbers are big-endian, so b[38] is the low byte of the count, and 0x7f at kSection - 2 claims
  // at least 32512 bytes. In the section, the check words take 8 bytes and the key type's length
  // 4, so +12 is the "s" of ssh-ed25519 and +16 its "e". The public key starts at +27 and the seed
  // at +63, after 32 key bytes and a 4-byte length.
  const std::vector<Case> cases = {
      {"magic", [](SecretBytes& b) { b[0] = 'x'; }, "malformed OpenSSH key: bad magic"},
      {"cipher", [](SecretBytes& b) { b[19] = 'x'; }, "this private key is passphrase protected"},
      {"key count", [](SecretBytes& b) { b[38] = 2; }, "multi-key files are not supported"},
      {"section length past the end", [](SecretBytes& b) { b[kSection - 2] = 0x7f; },
       "malformed OpenSSH key: private section"},
      {"check words", [](SecretBytes& b) { b[kSection + 3] ^= 1; },
       "malformed OpenSSH key: check words differ"},
      {"key type", [](SecretBytes& b) { b[kSection + 12 + 4] = 'X'; },
       "unsupported key type ssh-Xd25519"},
      {"seed", [](SecretBytes& b) { b[kSection + 27 + 4 + 32 + 4] ^= 1; },
       "malformed OpenSSH key: public key does not match private key"},
      {"public copy", [](SecretBytes& b) { b[kSection + 27 + 4] ^= 1; },
       "malformed OpenSSH key: public key does not match private key"},
      {"padding", [](SecretBytes& b) { b.back() ^= 0x40; }, "malformed OpenSSH key: bad padding"},
      {"trailing data", [](SecretBytes& b) { b.push_back(0); },
       "malformed OpenSSH key: trailing data"},
  };
  // Shows that the refusals below come from the damage and not from the starting body.
  ASSERT_TRUE(ParseOpenSSHPrivateKey(good).has_value());
  for (const auto& c : cases) {
    SecretBytes bad = good;
    c.damage(bad);
    auto parsed = ParseOpenSSHPrivateKey(bad);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().message(), c.error) << c.name;
  }
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// `pkey` as PEM written by OpenSSL itself, optionally encrypted.
std::string OpenSSLPem(EVP_PKEY* pkey, const EVP_CIPHER* cipher) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  char pass[] = "pass";
  // A null cipher writes the key unencrypted; 4 is the length of "pass" without its ending zero.
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, cipher, cipher ? pass : nullptr,
                                          cipher ? 4 : 0, nullptr, nullptr),
            1);
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied into the string before bio frees them on
  // return.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

TEST(PKCS8, ReadsWhatOpenSSLWritesAndRefusesOtherKeys) {
  ScratchDir tmp{"tw-ssh-"};
  std::unique_ptr<EVP_PKEY, PkeyFree> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  std::unique_ptr<EVP_PKEY, PkeyFree> x(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  ASSERT_TRUE(ed && x);
  Ed25519Public pub{};
  size_t len = pub.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(ed.get(), pub.data(), &len), 1);

  WriteFile(tmp / "ed", OpenSSLPem(ed.get(), nullptr));
  WriteFile(tmp / "x", OpenSSLPem(x.get(), nullptr));
  WriteFile(tmp / "enc", OpenSSLPem(ed.get(), EVP_aes_256_cbc()));

  auto line = PublicKeyFromPrivateKeyFile(tmp / "ed");
  ASSERT_TRUE(line.has_value()) << line.error().message();
  EXPECT_EQ(*line, AuthorizedKey(pub));

  auto other = PublicKeyFromPrivateKeyFile(tmp / "x");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "parsing private key: unsupported key type X25519");
  auto locked = PublicKeyFromPrivateKeyFile(tmp / "enc");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message(),
            "parsing private key: this private key is passphrase protected");
}

TEST(PKCS8, OwnEncodingRoundTrips) {
  auto key = GenerateEd25519();
  ASSERT_TRUE(key.has_value());
  auto der = EncodePKCS8(*key);
  ASSERT_TRUE(der.has_value());
  auto back = DecodePKCS8(*der);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->seed, key->seed);
  EXPECT_EQ(back->publicKey, key->publicKey);
  // DER states its own length, so the key itself stays intact and only a check for leftover input
  // can refuse this.
  der->push_back(0);
  EXPECT_FALSE(DecodePKCS8(*der).has_value());  // trailing byte
}

}  // namespace
}  // namespace tidewell::sshmanager::internal
