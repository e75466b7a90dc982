// The parts of a webhook URL, checked once at start-up so that delivery
// never meets a URL it cannot use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::config {

struct WebhookUrl {
  bool https = false;
  // A DNS name or an IP address; IPv6 without its brackets.
  std::string host;
  uint16_t port = 0;  // 80 or 443 unless the URL names one
  // Path and query as written, "/" when the URL has none.
  std::string target;
};

// Parses "http[s]://host[:port][/path][?query]". Refused: other schemes,
// user information, fragments, an empty or malformed host, a port outside
// 1..65535, and any byte that is a control character, a blank or not ASCII
// (they could split the request line or headers). Error texts never repeat
// the URL, which may carry a token.
Result<WebhookUrl> ParseWebhookUrl(std::string_view url);

}  // namespace tidewell::config
