#include "auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/system_error.h"

namespace tidewell::auth {

const Sentinel kPasswordTooLong{"bcrypt: password length exceeds 72 bytes"};

namespace {

constexpr size_t kMaxPasswordBytes = 72;
constexpr size_t kHashLength = 60;
constexpr int kCost = 10;

// crypt_rn's scratch area (about 32 KiB), wiped after use.
struct CryptScratch {
  crypt_data data{};
  ~CryptScratch() { OPENSSL_cleanse(&data, sizeof data); }
};

// A NUL-terminated copy of the password for the C interface, wiped after use.
class PasswordCopy {
 public:
  explicit PasswordCopy(std::string_view password) : text_(password) {}
  ~PasswordCopy() { OPENSSL_cleanse(text_.data(), text_.size()); }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

bool IsBcryptHash(std::string_view hash) {
  return hash.size() == kHashLength &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return Fail(kPasswordTooLong);
  if (password.find('\0') != std::string_view::npos) {
    return Fail("bcrypt: password must not contain NUL bytes");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libxcrypt draws the salt from the system's
  // secure random source.
  if (crypt_gensalt_rn("$2a$", kCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Fail("bcrypt: making salt: " + os::ErrnoText(errno));
  }
  const PasswordCopy copy(password);
  auto scratch = std::make_unique<CryptScratch>();
  const char* out = crypt_rn(copy.c_str(), setting, &scratch->data, sizeof scratch->data);
  if (out == nullptr || out[0] == '*' || std::strlen(out) != kHashLength) {
    return Fail("bcrypt: hashing failed");
  }
  return std::string(out);
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  // Such passwords cannot have been hashed here, so they match nothing.
  if (!IsBcryptHash(hash) || password.size() > kMaxPasswordBytes ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string setting(hash);
  const PasswordCopy copy(password);
  auto scratch = std::make_unique<CryptScratch>();
  const char* out = crypt_rn(copy.c_str(), setting.c_str(), &scratch->data, sizeof scratch->data);
  if (out == nullptr || std::strlen(out) != kHashLength) return false;
  return CRYPTO_memcmp(out, hash.data(), kHashLength) == 0;
}

bool VerifyDummyPassword(std::string_view password) {
  // Same cost as the hashes this server writes; the text hashed is of no
  // consequence since the result is thrown away.
  static const std::string dummy = HashPassword("no account has this hash").value_or("");
  VerifyPassword(dummy, password);
  return false;
}

}  // namespace tidewell::auth
