// A certificate authority made on the spot and a server certificate it
// signed, for TLS tests on 127.0.0.1.
#pragma once

#include <string>

namespace tidewell::testing {

struct TestCertificates {
  std::string caPem;    // the authority's certificate
  std::string certPem;  // the server's certificate, signed by the authority
  std::string keyPem;   // the server's private key
};

// EC P-256 keys; the server certificate names `name` in its subject
// alternative names, as an IP address when it is one, else as a DNS name,
// and carries `serial`. Throws std::runtime_error when OpenSSL fails.
TestCertificates MakeCertificates(const std::string& name, long serial = 2);

}  // namespace tidewell::testing
