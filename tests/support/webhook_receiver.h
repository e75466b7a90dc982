// An HTTP or HTTPS server on 127.0.0.1 that records every request it gets
// and answers with the statuses a test sets, for testing webhook senders.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::testing {

struct ReceivedRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class WebhookReceiver {
 public:
  struct Tls {
    std::string certPem, keyPem;
  };

  // Plain HTTP, or HTTPS with `tls`. Serves on a thread of its own until
  // destroyed.
  explicit WebhookReceiver(std::optional<Tls> tls = std::nullopt);
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/hook" or its https form.
  std::string Url() const;

  // The answers to the next requests, in order; 200 once they are used up.
  void SetStatuses(std::vector<int> statuses);
  // How long each answer waits after its request arrived; a request that
  // arrived during a long wait is answered only at destruction, if ever.
  void SetDelay(std::chrono::milliseconds delay);

  // Answers every request with these bytes instead (status line, headers
  // and what follows), then holds the connection open without sending more.
  void SetRawAnswer(std::string bytes);

  // The requests read in full so far, in order of arrival.
  std::vector<ReceivedRequest> Requests() const;
  // TLS handshakes that failed (a client that refused the certificate).
  int FailedHandshakes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tidewell::testing
