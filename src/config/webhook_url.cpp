/*
 * Splits a webhook URL into scheme, host, port and target, or refuses it with a message that does
 * not quote it. ParseWebhookUrl works from left to right on one shrinking view: the scheme is cut
 * off first, then the authority is separated from the target, then host and port are read from the
 * authority. The small helpers above it judge single bytes, the scheme, DNS names and IPv6
 * addresses.
 */
#include "config/webhook_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tidewell::config {
namespace {

bool IsSafeByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           return std::tolower(static_cast<unsigned char>(t)) == p;
         });
}

// Letters, digits, '-' and '.', as DNS names are written.
bool IsHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

bool IsIPv6(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

}  // namespace

Result<WebhookUrl> ParseWebhookUrl(std::string_view url) {
  // Checks the whole URL before it is cut, so host and target inherit the guarantee.
  if (!std::all_of(url.begin(), url.end(), IsSafeByte)) {
    return Fail("the URL holds blanks, control characters or non-ASCII bytes");
  }
  WebhookUrl out;
  if (StartsWithNoCase(url, "https://")) {
    out.https = true;
    url.remove_prefix(8);
  } else if (StartsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
  } else {
    return Fail("the URL must start with http:// or https://");
  }
  if (url.find('#') != std::string_view::npos) return Fail("the URL must not have a fragment");

  const size_t authorityEnd = url.find_first_of("/?");
  std::string_view authority = url.substr(0, authorityEnd);
  out.target = authorityEnd == std::string_view::npos ? "/" : std::string(url.substr(authorityEnd));
  // "host:8080?x=1" has the target "?x=1", which becomes "/?x=1", so a target begins with '/'.
  if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  if (authority.find('@') != std::string_view::npos) {
    return Fail("the URL must not carry user information");
  }

  std::string_view portText;
  // An IPv6 address holds colons itself, so the port is sought only after ']': "[::1]:8080" gives
  // "::1" and "8080".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("the URL's IPv6 address lacks its ']'");
    out.host = authority.substr(1, close - 1);
    if (!IsIPv6(out.host)) return Fail("the URL's host is not an IPv6 address");
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail("the URL's host is malformed");
      portText = rest.substr(1);
      if (portText.empty()) return Fail("the URL's port is empty");
    }
  } else {
    const size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (!IsHostName(out.host)) return Fail("the URL's host is empty or malformed");
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return Fail("the URL's port is empty");
    }
  }

  out.port = out.https ? 443 : 80;
  if (!portText.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // from_chars stops quietly at the first non-digit, so "80x" is caught only by comparing `end`.
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return Fail("the URL's port is not a number from 1 to 65535");
    }
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

}  // namespace tidewell::config
