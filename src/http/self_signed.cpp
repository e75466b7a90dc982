/*
 * Provides a key and a self-signed certificate for HTTPS in a given directory, making them on the
 * first call and returning the existing paths afterwards. EnsureSelfSigned decides by the files
 * present; MakePair generates the key, has MakeCertificate build and sign the certificate around
 * it, and stores both through WriteNewFile. The key is written before the certificate, and the
 * check for an existing pair relies on that order. OpenSSL objects sit in owning pointers, so
 * early error returns release them.
 */
#include "http/self_signed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "common/c_ptr.h"
#include "common/files.h"
#include "common/system_error.h"
#include "common/unique_fd.h"

namespace tidewell::http {
namespace {

// 10 * 365 days plus two leap days.
constexpr int kValidDays = 3652;  // ten years
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kCertMode = 0644;

using KeyPtr = CPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = CPtr<X509, X509_free>;
using BioPtr = CPtr<BIO, BIO_free>;
using ExtPtr = CPtr<X509_EXTENSION, X509_EXTENSION_free>;
using BnPtr = CPtr<BIGNUM, BN_free>;

// A DNS name that can go into the names list as it is: letters, digits,
// dots and dashes (a comma would start another entry).
bool IsPlainHostName(std::string_view name) {
  return !name.empty() && name.size() <= 253 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The zeroed buffer is one byte longer than the size passed, so the name is terminated even when
  // it is cut off. A failed call or an unusual name gives "", and the certificate then names only
  // localhost and the addresses.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return IsPlainHostName(buf) ? std::string(buf) : "";
}

// The loopback addresses and those of the machine's interfaces (IPv6
// link-local ones left out: they mean nothing without their interface).
std::vector<std::string> Addresses() {
  std::vector<std::string> out = {"127.0.0.1", "::1"};
  ifaddrs* list = nullptr;
  // Without the interface list the loopback addresses still make a usable certificate.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // Some interfaces have no address.
    if (it->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) continue;
    } else {
      continue;
    }
    // The loopback interface usually repeats the two addresses already in the list.
    if (std::ranges::find(out, std::string(text)) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::string SubjectAltNames(const std::string& host) {
  std::string names;
  if (!host.empty() && host != "localhost") names = "DNS:" + host + ",";
  names += "DNS:localhost";
  for (const auto& ip : Addresses()) names += ",IP:" + ip;
  return names;
}

Result<void> AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject. The "hash" key identifier is computed from the
  // subject's public key, so the key must be set before extensions are added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so `ext` is still freed here.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return Fail("certificate extension " + std::string(OBJ_nid2sn(nid)));
  }
  return {};
}

Result<void> SetRandomSerial(X509* cert) {
  BnPtr bn(BN_new());
  // At most 127 random bits keep the number non-negative and within 16 bytes. It is written
  // straight into the certificate's own serial field.
  if (!bn || BN_rand(bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
    return Fail("certificate serial number");
  }
  return {};
}

Result<CertPtr> MakeCertificate(EVP_PKEY* key) {
  CertPtr cert(X509_new());
  if (!cert) return Fail("X509_new");
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  if (auto r = SetRandomSerial(cert.get()); !r) return Fail(r.error());
  // An hour back, for clocks of clients that run a little late.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // The null time means counting from now.
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr);
  X509_set_pubkey(cert.get(), key);
  const std::string host = HostName();
  // A common name may hold at most 64 characters. A longer host name still appears among the
  // alternative names.
  const std::string commonName = host.empty() || host.size() > 64 ? "localhost" : host;
  // This is the certificate's own name object, so the entries below change the certificate
  // directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tidewell"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Copies the subject as issuer, so both entries must be in place first.
  X509_set_issuer_name(cert.get(), name);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
                            {NID_key_usage, "critical,digitalSignature"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_key_identifier, "hash"},
                            {NID_subject_alt_name, SubjectAltNames(host)}}) {
    if (auto r = AddExtension(cert.get(), nid, value); !r) return Fail(r.error());
  }
  // Signing comes last because the signature covers all the fields set above. The call returns the
  // signature's size, or 0 on failure.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return Fail("signing the certificate");
  return cert;
}

// Copies the bytes out, since `data` points into memory the BIO owns and has no terminating zero.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Writes `data` to a fresh file beside `path` with `mode`, then renames it
// over `path`, so a crash never leaves half a file under the name.
Result<void> WriteNewFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string temp = path + ".new";
  ::unlink(temp.c_str());  // a leftover of an interrupted earlier attempt
  // O_EXCL makes the call fail if the name exists again, so the file is new and has `mode` from
  // the start; the umask can only remove bits.
  os::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(os::SystemError("open", temp, errno));
  while (!data.empty()) {
    // A write may take only part of the data; the loop drops that part and goes on with the rest.
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(os::SystemError("write", temp, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Flushed before the rename, so that `path` doesn't come to name a file whose contents haven't
  // reached the disk.
  if (::fsync(fd.get()) != 0) return Fail(os::SystemError("fsync", temp, errno));
  if (auto r = fd.Close(temp); !r) return r;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return Fail(os::SystemError("rename", temp, errno));
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat doesn't follow links, so a dangling symlink counts as present. Any error counts as
  // absent.
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> MakePair(const CertificateFiles& files) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail("making the key");
  auto cert = MakeCertificate(key.get());
  if (!cert) return Fail(cert.error());

  BioPtr keyBio(BIO_new(BIO_s_secmem()));
  if (!keyBio || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) != 1) {
    return Fail("encoding the key");
  }
  std::string keyPem = BioText(keyBio.get());
  auto wroteKey = WriteNewFile(files.keyFile, keyPem, kKeyMode);
  // Wipes the copy before the result is checked, so a failed write clears it too.
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!wroteKey) return wroteKey;

  BioPtr certBio(BIO_new(BIO_s_mem()));
  if (!certBio || PEM_write_bio_X509(certBio.get(), cert->get()) != 1) {
    return Fail("encoding the certificate");
  }
  // The certificate last: its presence says the pair is complete.
  return WriteNewFile(files.certFile, BioText(certBio.get()), kCertMode);
}

}  // namespace

// A key without a certificate is taken for an interrupted attempt, and both are made anew. A
// certificate without its key is an error, which leaves the existing file untouched. Only presence
// is tested, not contents.
Result<CertificateFiles> EnsureSelfSigned(const std::string& dir) {
  CertificateFiles files{dir + "/cert.pem", dir + "/key.pem"};
  if (Exists(files.certFile)) {
    if (!Exists(files.keyFile)) {
      return Fail("self-signed certificate " + files.certFile + " has no key " + files.keyFile);
    }
    return files;
  }
  if (auto r = os::MakeDirs(dir, 0700); !r) return Fail(r.error());
  if (auto r = MakePair(files); !r) {
    return Fail(Error::wrap("making the self-signed certificate", r.error()));
  }
  return files;
}

}  // namespace tidewell::http
