// The TLS state behind TlsIdentity, for the connections only.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "http/tls.h"

namespace tidewell::http {

class TlsIdentity::Impl {
 public:
  Impl(std::string certFile, std::string keyFile)
      : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)) {}

  Result<void> Reload();
  // The context of the pair in force; a connection keeps it for its life.
  std::shared_ptr<boost::asio::ssl::context> Current() const;
  CertificateInfo Info() const;

 private:
  const std::string certFile_;
  const std::string keyFile_;
  mutable Mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> current_ GUARDED_BY(mu_);
  CertificateInfo info_ GUARDED_BY(mu_);
};

}  // namespace tidewell::http
