/*
 * Creates, reads back, repairs and converts Ed25519 key files. New pairs, for the server or under
 * a given name, go through WriteNewKeyPair, which removes what it wrote if a later step fails.
 * Reading goes through ReadPrivateKeyFile, which finds the PEM block, decodes it by its type and
 * gives an Ed25519Key; the public line and the OpenSSH text are both derived from that key.
 * Failures travel up as Result errors, mostly wrapped with the step that failed.
 */
#include "sshmanager/keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/files.h"
#include "common/path.h"
#include "common/system_error.h"
#include "sshmanager/fingerprint.h"
#include "sshmanager/internal/ed25519.h"
#include "sshmanager/internal/file_io.h"
#include "sshmanager/internal/openssh_key.h"
#include "sshmanager/internal/pem.h"

namespace tidewell::sshmanager {
namespace {

using internal::Ed25519Key;
using internal::SecretString;

constexpr mode_t kDirMode = 0700;
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPublicMode = 0644;
constexpr std::string_view kServerComment = "tidewell";

// One plain file-name element: not empty, not "." or "..", no "/", no
// control characters, quotes or backslashes.
Result<void> CheckKeyName(std::string_view name) {
  if (name.empty()) return Fail("invalid key name: the name is empty");
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Fail("invalid key name: must be a single file name, without \"/\"");
  }
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the test
    // below would refuse UTF-8 names: 0xC3 must count as 195, not -61.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '"' || c == '\'' || c == '\\') {
      return Fail("invalid key name: control characters, quotes and backslashes are not allowed");
    }
  }
  return {};
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For " ab\n" the first kept index is 1 and the last 2, giving length 2. The result points into
  // the argument and must not outlive it.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string_view View(const SecretString& s) { return {s.data(), s.size()}; }

// Reads the private key of a PKCS #8 or OpenSSH PEM text.
Result<Ed25519Key> ParsePrivateKey(const internal::PemBlock& block) {
  // Encryption shows either in the block's headers or in its type. It is tested before the type is
  // dispatched, so that the user hears of the passphrase rather than of a decoding error.
  if (block.encrypted || block.type == "ENCRYPTED PRIVATE KEY") {
    return Fail("this private key is passphrase protected");
  }
  if (block.type == "PRIVATE KEY") return internal::DecodePKCS8(block.bytes);
  if (block.type == internal::kOpenSSHPemType) {
    return internal::ParseOpenSSHPrivateKey(block.bytes);
  }
  return Fail("unsupported key type \"" + block.type + "\"");
}

Result<Ed25519Key> ReadPrivateKeyFile(const std::string& path) {
  auto content = internal::ReadFile(path);
  if (!content) return Fail(content.error());
  auto block = internal::FindPemBlock(View(*content));
  if (!block) return Fail("no PEM block in private key file");
  auto key = ParsePrivateKey(*block);
  if (!key) return Fail(Error::wrap("parsing private key", key.error()));
  return key;
}

// The key of a private key file in the OpenSSH private key format.
Result<SecretString> ReadAsOpenSSH(const std::string& path, std::string_view comment) {
  // The key is decoded and encoded anew even if the file is in OpenSSH format already. Ed25519Key
  // carries no comment, so one stored in the file is replaced by `comment`.
  auto key = ReadPrivateKeyFile(path);
  if (!key) return Fail(key.error());
  auto pem = internal::EncodeOpenSSHPrivateKeyPem(*key, comment);
  if (!pem) return Fail(Error::wrap("encoding private key", pem.error()));
  return pem;
}

// Creates the private key file of `key`. A file left empty or half
// written would be of no use and would block the name, so it is removed.
Result<void> WritePrivateKeyFile(const std::string& path, const Ed25519Key& key) {
  auto file = os::CreateNew(path, kPrivateMode);
  // No unlink here: the path may hold a file that this call did not create.
  if (!file) return Fail(Error::wrap("creating private key file", file.error()));
  auto pem = internal::EncodePKCS8Pem(key);
  if (!pem) {
    ::unlink(path.c_str());
    return Fail(Error::wrap("marshaling private key", pem.error()));
  }
  auto written = os::WriteAll(file->get(), path, *pem);
  // Closing counts as part of writing, so a failure reported only at close also removes the file.
  if (written) written = file->Close(path);
  if (!written) {
    ::unlink(path.c_str());
    return Fail(Error::wrap("writing private key", written.error()));
  }
  return {};
}

// The two files of a key pair this process has just created, removed on
// destruction unless kept: a private file without its public half is of no
// use and would block its name for good.
class NewKeyFiles {
 public:
  NewKeyFiles(const std::string& privatePath, const std::string& publicPath)
      : privatePath_(privatePath), publicPath_(publicPath) {}
  ~NewKeyFiles() {
    if (kept_) return;
    ::unlink(privatePath_.c_str());
    ::unlink(publicPath_.c_str());
  }
  NewKeyFiles(const NewKeyFiles&) = delete;
  NewKeyFiles& operator=(const NewKeyFiles&) = delete;
  void Keep() { kept_ = true; }

 private:
  // References, not copies: both strings must outlive this object.
  const std::string& privatePath_;
  const std::string& publicPath_;
  bool kept_ = false;
};

// Writes a fresh key pair to `privatePath` and `publicPath` and gives the
// line with its fingerprint; on any failure neither file is left.
Result<KeyPair> WriteNewKeyPair(const std::string& privatePath, const std::string& publicPath,
                                std::string_view comment) {
  auto key = internal::GenerateEd25519();
  if (!key) return Fail(Error::wrap("generating ed25519 key", key.error()));
  if (auto written = WritePrivateKeyFile(privatePath, *key); !written) return Fail(written.error());
  // Set up only once the private file is written. Before that, WritePrivateKeyFile cleans up after
  // itself, and a file already at the path must not be deleted by this guard.
  NewKeyFiles files(privatePath, publicPath);
  KeyPair pair;
  pair.privateKeyPath = privatePath;
  pair.publicKeyPath = publicPath;
  // The trimmed view points into a temporary string that lives until the end of this statement, so
  // the copy into std::string has to be made here.
  pair.publicKey = std::string(Trim(internal::AuthorizedKey(key->publicKey)));
  pair.publicKey.append(" ").append(comment);
  if (auto w = internal::WriteFileReplacing(publicPath, pair.publicKey, kPublicMode); !w) {
    return Fail(Error::wrap("writing public key", w.error()));
  }
  auto fp = Fingerprint(pair.publicKey);
  if (!fp) return Fail(fp.error());
  pair.fingerprint = std::move(*fp);
  // Must stay the last step before the return: every earlier exit lets the destructor remove both
  // files.
  files.Keep();
  return pair;
}

}  // namespace

Result<std::string> EnsureServerKey(const std::string& sshDir) {
  if (auto dir = os::MakeDirs(sshDir, kDirMode); !dir) {
    return Fail(Error::wrap("creating ssh dir", dir.error()));
  }
  const std::string privatePath = os::JoinPath(sshDir, kServerKeyFileName);
  const std::string publicPath = privatePath + ".pub";

  struct stat st {};
  if (::stat(privatePath.c_str(), &st) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    // Only a missing file leads to a new key. Any other failure, such as a denied permission, says
    // nothing about whether a key exists, so it is reported instead.
    if (err != ENOENT) {
      return Fail(Error::wrap("checking private key", os::SystemError("stat", privatePath, err)));
    }
    auto pair = WriteNewKeyPair(privatePath, publicPath, kServerComment);
    if (!pair) return Fail(pair.error());
    return std::move(pair->publicKey);
  }

  auto content = internal::ReadFile(publicPath);
  if (!content) return Fail(Error::wrap("reading public key", content.error()));
  const std::string_view existing = Trim(View(*content));
  // Fingerprint serves as the validity test here. An empty file, for example, has fewer than two
  // fields, fails it and is rebuilt below; a line that passes is returned trimmed, with the file
  // untouched.
  if (Fingerprint(existing)) return std::string(existing);

  // The private key is kept and only its public line derived again, so hosts that already accept
  // this key go on doing so.
  auto recovered = PublicKeyFromPrivateKeyFile(privatePath);
  if (!recovered) return Fail(Error::wrap("recovering public key", recovered.error()));
  std::string line = *recovered + " " + std::string(kServerComment);
  if (auto w = internal::WriteFileReplacing(publicPath, line, kPublicMode); !w) {
    return Fail(Error::wrap("rewriting public key", w.error()));
  }
  return line;
}

std::string GeneratedKeyPath(std::string_view name, const std::string& dir) {
  // The name is not checked here; GenerateKeyPair does that before it calls this.
  return os::JoinPath(dir, std::string(name) + ".key");
}

Result<KeyPair> GenerateKeyPair(std::string_view name, const std::string& dir,
                                ExistingKeyFiles existing) {
  // Comes before any path is built, because a name such as "../x" would lead out of `dir`.
  if (auto ok = CheckKeyName(name); !ok) return Fail(ok.error());
  if (auto made = os::MakeDirs(dir, kDirMode); !made) {
    return Fail(Error::wrap("creating ssh dir", made.error()));
  }
  const std::string privatePath = GeneratedKeyPath(name, dir);
  const std::string publicPath = privatePath + ".pub";
  struct stat st {};
  // lstat looks at a symbolic link itself, so even a dangling one counts as an existing key, and
  // unlink removes the link, not its target. If lstat fails for whatever reason, creation goes
  // ahead and reports its own error.
  if (::lstat(privatePath.c_str(), &st) == 0) {
    if (existing == ExistingKeyFiles::kRefuse) return Fail("key already exists");
    // What is not a file (a directory) stays, and creating the key fails.
    ::unlink(privatePath.c_str());
    ::unlink(publicPath.c_str());
  }
  return WriteNewKeyPair(privatePath, publicPath, name);
}

Result<std::string> PublicKeyFromPrivateKeyFile(const std::string& path) {
  auto key = ReadPrivateKeyFile(path);
  if (!key) return Fail(key.error());
  return std::string(Trim(internal::AuthorizedKey(key->publicKey)));
}

Result<PublicKeyLine> RegeneratePublicKeyFromPrivateKeyFile(const std::string& path,
                                                            std::string_view comment) {
  auto key = PublicKeyFromPrivateKeyFile(path);
  if (!key) return Fail(key.error());
  PublicKeyLine out;
  out.publicKey = *key + " " + std::string(comment);
  // The digest covers only the decoded second field, so the comment does not change the
  // fingerprint.
  auto fp = Fingerprint(out.publicKey);
  if (!fp) return Fail(fp.error());
  out.fingerprint = std::move(*fp);
  return out;
}

Result<void> WriteOpenSSHPrivateKey(const std::string& privateKeyPath, const std::string& outPath) {
  auto pem = ReadAsOpenSSH(privateKeyPath, "");
  if (!pem) return Fail(pem.error());
  // The source has been read completely by now, so `outPath` may name the same file as
  // `privateKeyPath`.
  if (auto w = os::WriteFileAtomically(outPath, *pem, kPrivateMode); !w) {
    return Fail(Error::wrap("writing private key", w.error()));
  }
  return {};
}

Result<std::string> OpenSSHPrivateKeyText(const std::string& privateKeyPath,
                                          std::string_view comment) {
  // The comment is encoded inside the key's body, not appended as text, so it has to be passed in
  // before encoding.
  auto pem = ReadAsOpenSSH(privateKeyPath, comment);
  if (!pem) return Fail(pem.error());
  return std::string(View(*pem));
}

}  // namespace tidewell::sshmanager
