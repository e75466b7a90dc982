// The certificate HTTPS uses when the operator configured none: made once,
// self-signed, kept in a folder of the data directory.
#pragma once

#include <string>

#include "common/error.h"

namespace tidewell::http {

struct CertificateFiles {
  std::string certFile;
  std::string keyFile;
};

// dir/cert.pem and dir/key.pem. When cert.pem does not exist yet, makes the
// folder (0700) and the pair: an EC P-256 key (key.pem, 0600) and a
// certificate valid for ten years that names the machine's host name,
// "localhost" and the machine's addresses. Existing files are kept as they
// are, so the certificate a browser was told to trust stays the same; a
// cert.pem without its key.pem is an error (nothing is replaced).
Result<CertificateFiles> EnsureSelfSigned(const std::string& dir);

}  // namespace tidewell::http
