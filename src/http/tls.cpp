/*
 * Builds an OpenSSL server context from a certificate chain and a private key and swaps it in as a
 * whole. Load and later reloads take the same path through Impl::Reload: MakeContext reads, checks
 * and describes the pair without any lock, and only a complete result is stored. The context and
 * its description share one mutex and change together. Current hands out shared ownership, so a
 * replaced context lives on for whoever still holds it.
 */
#include "http/tls.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <ctime>

#include "common/c_ptr.h"
#include "common/files.h"
#include "http/tls_context.h"

namespace tidewell::http {
namespace {

namespace ssl = boost::asio::ssl;

// 1 MiB, the limit given to both file reads. A text within it also fits the int length that
// ReadKey hands to BIO_new_mem_buf.
constexpr size_t kMaxPemFile = size_t{1} << 20;

// The library's default ciphers of TLS 1.2 and 1.3; nothing older, no
// compression, no renegotiation, the server's order of preference.
void SetModernDefaults(ssl::context& ctx) {
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                  ssl::context::single_dh_use);
  SSL_CTX* native = ctx.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // SSL_CTX_set_options adds to the bits already set, so the options set through Asio above stay
  // in force.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
}

// Writes two hex digits per byte with a colon before each byte but the first: 0xAB, 0xCD becomes
// "AB:CD", and the 32 bytes of SHA-256 give 95 characters. A failed digest gives an empty string,
// which MakeContext stores without failing.
std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0) out += ':';
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

std::string NotAfter(X509* cert) {
  std::tm tm{};
  // The broken-down time is in UTC, so the literal Z in the format below holds without a time zone
  // conversion.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return "";
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string Serial(X509* cert) {
  // A serial number may be wider than the built-in integers, hence the detour through a BIGNUM.
  CPtr<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) return "";
  // BN_bn2hex allocates the text with OpenSSL's allocator, so OPENSSL_free must release it. That
  // is a macro, which is why a lambda wraps it.
  std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(bn.get()), [](char* p) { OPENSSL_free(p); });
  return hex ? std::string(hex.get()) : "";
}

// The private key in a PEM text; the text is wiped once read.
Result<CPtr<EVP_PKEY, EVP_PKEY_free>> ReadKey(const std::string& keyFile) {
  std::string pem;
  auto read =
      os::ReadFileTo(keyFile, kMaxPemFile, [&pem](std::string_view piece) { pem.append(piece); });
  if (!read) return Fail(Error::wrap("tls key file", read.error()));
  // The BIO reads pem in place and makes no copy, so pem must stay unchanged until the key is
  // parsed.
  CPtr<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CPtr<EVP_PKEY, EVP_PKEY_free> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // Comes before the check of key, so that this buffer is also wiped when nothing in it could be
  // parsed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key) return Fail("tls key file " + keyFile + ": no PEM private key in it");
  return key;
}

// A server context with the pair from the two files.
Result<std::shared_ptr<ssl::context>> MakeContext(const std::string& certFile,
                                                  const std::string& keyFile,
                                                  CertificateInfo& info) {
  auto chain = os::ReadFile(certFile, kMaxPemFile);
  if (!chain) return Fail(Error::wrap("tls certificate file", chain.error()));
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SetModernDefaults(*ctx);
  boost::system::error_code ec;
  ctx->use_certificate_chain(boost::asio::buffer(*chain), ec);
  if (ec) return Fail("tls certificate file " + certFile + ": " + ec.message());
  // Borrowed from the context: it must not be freed and is valid only while ctx lives.
  X509* leaf = SSL_CTX_get0_certificate(ctx->native_handle());

  auto key = ReadKey(keyFile);
  if (!key) return Fail(key.error());
  if (X509_check_private_key(leaf, key->get()) != 1) {
    return Fail("tls key file " + keyFile + ": does not match the certificate in " + certFile);
  }
  // The context takes its own reference to the key, so key may release its one on return.
  if (SSL_CTX_use_PrivateKey(ctx->native_handle(), key->get()) != 1) {
    return Fail("tls key file " + keyFile + ": not usable");
  }
  info = CertificateInfo{Fingerprint(leaf), NotAfter(leaf), Serial(leaf)};
  return ctx;
}

}  // namespace

Result<void> TlsIdentity::Impl::Reload() {
  CertificateInfo info;
  // Files are read and parsed before the lock is taken, so Current and Info keep answering with
  // the old pair meanwhile.
  auto ctx = MakeContext(certFile_, keyFile_, info);
  // A failure leaves its reasons queued on this thread, where they would
  // confuse the next TLS call that looks at the queue.
  ERR_clear_error();
  if (!ctx) return Fail(ctx.error());
  MutexLock lock(mu_);
  current_ = std::move(*ctx);
  info_ = std::move(info);
  return {};
}

std::shared_ptr<ssl::context> TlsIdentity::Impl::Current() const {
  MutexLock lock(mu_);
  return current_;
}

CertificateInfo TlsIdentity::Impl::Info() const {
  MutexLock lock(mu_);
  return info_;
}

Result<std::shared_ptr<TlsIdentity>> TlsIdentity::Load(std::string certFile, std::string keyFile) {
  auto impl = std::make_unique<Impl>(std::move(certFile), std::move(keyFile));
  // The first load happens before the identity exists, so one obtained from Load already has a
  // context; a bare Impl starts with a null one.
  if (auto r = impl->Reload(); !r) return Fail(r.error());
  return std::make_shared<TlsIdentity>(std::move(impl));
}

TlsIdentity::TlsIdentity(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and tls.h only declares
// that class.
TlsIdentity::~TlsIdentity() = default;
Result<void> TlsIdentity::Reload() { return impl_->Reload(); }
CertificateInfo TlsIdentity::Info() const { return impl_->Info(); }

}  // namespace tidewell::http
