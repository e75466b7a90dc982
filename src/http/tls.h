// The certificate and private key an HTTPS server presents. The files are
// read at Load and again at each Reload; a handshake uses the pair that was
// current when its connection was accepted.
//
//   auto tls = http::TlsIdentity::Load(cfg.HTTP.TLSCertFile, cfg.HTTP.TLSKeyFile);
//   if (!tls) { ... tls.error() names the file and the reason ... }
//   http::Server server({.address = addr, .tls = *tls}, root);
//   ...
//   if (auto r = (*tls)->Reload(); !r) { ... the old pair stays in force ... }
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace tidewell::http {

// What a user compares with what the browser shows.
struct CertificateInfo {
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:...", upper case
  std::string notAfter;     // end of validity, "2037-01-04T03:59:00Z"
  std::string serial;       // serial number, hexadecimal
};

class TlsIdentity {
 public:
  // Reads the chain (PEM, the server's certificate first) and the key (PEM).
  // A missing or unreadable file, one without a certificate or key, or a key
  // that does not belong to the certificate gives an error naming the file
  // and the reason.
  static Result<std::shared_ptr<TlsIdentity>> Load(std::string certFile, std::string keyFile);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  // Reads the files again; the next handshake uses the new pair. On an
  // error the pair in force stays. Thread-safe.
  Result<void> Reload();
  // The certificate in force. Thread-safe.
  CertificateInfo Info() const;

  class Impl;
  explicit TlsIdentity(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::http
