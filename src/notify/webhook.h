// One HTTP or HTTPS POST of a JSON body to the configured webhook URL.
//
// HTTPS checks the server's certificate chain against the system's trust
// store plus an optional extra CA bundle, and the certificate's names
// against the URL's host name or IP address; nothing turns this off.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/webhook_url.h"
#include "notify/resolver.h"

namespace tidewell::notify {

class WebhookClient {
 public:
  // Builds the TLS settings once; `resolver` looks up the URL's host. Errors:
  // "loading notify.webhook_ca_file: ..." when the extra bundle cannot be
  // read.
  static Result<WebhookClient> Create(const config::WebhookUrl& url, const std::string& caFile,
                                      Resolver resolver = SystemResolver());

  // Sends one POST and reads the answer's status line and headers; gives the
  // status code. The whole attempt, the look-up of the host included, ends
  // after `timeout` ("timed out after <n> ms") or when `stop` fires
  // ("stopped"), even while the look-up hangs. Errors name the step that
  // failed: "resolving ...", "connecting ...", "TLS handshake ...",
  // "sending ...", "reading the answer ...".
  Result<int> Post(std::string_view body, std::chrono::milliseconds timeout,
                   const std::stop_token& stop) const;

 private:
  struct Tls;
  WebhookClient(config::WebhookUrl url, std::shared_ptr<Tls> tls, Resolver resolver);

  config::WebhookUrl url_;
  std::shared_ptr<Tls> tls_;  // null for http
  Resolver resolver_;
};

}  // namespace tidewell::notify
