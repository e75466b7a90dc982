#include "notify/webhook.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace tidewell::notify {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Held through a shared_ptr, so copies of a client use one context and its loaded certificates.
struct WebhookClient::Tls {
  ssl::context ctx{ssl::context::tls_client};
};

namespace {

constexpr std::string_view kUserAgent = "tidewell/" TIDEWELL_VERSION;

// The most of an answer that is read: its status line and headers (the
// parser refuses headers over 8 KiB) and any body bytes that came with them.
constexpr size_t kAnswerReadLimit = size_t{16} * 1024;

// Only parses the text; no name is looked up.
bool IsIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// "host" or "host:port" when the port is not the scheme's own; IPv6 in
// brackets.
std::string HostHeader(const config::WebhookUrl& url) {
  // A colon in the host marks an IPv6 address, whose own colons would otherwise run into the port.
  // For https, port 443 adds nothing and 8443 adds ":8443".
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.https ? 443 : 80)) host += ":" + std::to_string(url.port);
  return host;
}

Error StepError(std::string_view step, const boost::system::error_code& ec) {
  return Error(std::string(step) + ": " + ec.message());
}

// Requests the name or address checks of the peer certificate and sends
// the name as SNI; OpenSSL then fails the handshake on a mismatch.
Result<void> ExpectPeer(SSL* ssl, const std::string& host) {
  // An address is matched against the certificate's IP entries and is not sent as SNI, which
  // carries host names only.
  if (IsIPAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return Fail("TLS handshake: cannot check the address " + host);
    }
    return {};
  }
  // Both calls are needed: SNI lets the server pick its certificate, and SSL_set1_host sets the
  // name that certificate must carry.
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return Fail("TLS handshake: cannot check the name " + host);
  }
  return {};
}

// The handshake's failure, with the certificate check's own reason when
// that is what failed.
Error HandshakeError(SSL* ssl, const boost::system::error_code& ec) {
  const long verify = SSL_get_verify_result(ssl);
  // A good verify result means the handshake failed for another reason, which `ec` then describes.
  if (verify != X509_V_OK) {
    return Error(std::string("TLS handshake: certificate verify failed: ") +
                 X509_verify_cert_error_string(verify));
  }
  return StepError("TLS handshake", ec);
}

template <typename Stream>
asio::awaitable<Result<int>> Exchange(Stream& stream, const http::request<http::string_body>& req) {
  boost::system::error_code ec;
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail(StepError("sending", ec));
  // Only the status line and the headers are read, into a bounded buffer;
  // whatever the answer says of its body (a length of terabytes, chunks
  // that never end) is never waited for, and what came with the headers is
  // dropped with the buffer.
  beast::flat_buffer buffer(kAnswerReadLimit);
  http::response_parser<http::empty_body> parser;
  parser.body_limit(boost::none);
  co_await http::async_read_header(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail(StepError("reading the answer", ec));
  co_return static_cast<int>(parser.get().result_int());
}

// The looked-up addresses as endpoints of the URL's port.
Result<std::vector<tcp::endpoint>> Endpoints(const std::vector<std::string>& addresses, int port) {
  std::vector<tcp::endpoint> out;
  for (const std::string& text : addresses) {
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(text, ec);
    if (!ec) out.emplace_back(address, static_cast<unsigned short>(port));
  }
  if (out.empty()) return Fail("resolving: no usable address");
  return out;
}

asio::awaitable<Result<int>> PostPlain(const std::vector<tcp::endpoint>& endpoints,
                                       const http::request<http::string_body>& req) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail(StepError("connecting", ec));
  co_return co_await Exchange(stream, req);
}

asio::awaitable<Result<int>> PostTls(const config::WebhookUrl& url,
                                     const std::vector<tcp::endpoint>& endpoints, ssl::context& ctx,
                                     const http::request<http::string_body>& req) {
  beast::ssl_stream<beast::tcp_stream> stream(co_await asio::this_coro::executor, ctx);
  if (auto expected = ExpectPeer(stream.native_handle(), url.host); !expected) {
    co_return Fail(expected.error());
  }
  boost::system::error_code ec;
  co_await beast::get_lowest_layer(stream).async_connect(
      endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail(StepError("connecting", ec));
  co_await stream.async_handshake(ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail(HandshakeError(stream.native_handle(), ec));
  co_return co_await Exchange(stream, req);
}

}  // namespace

WebhookClient::WebhookClient(config::WebhookUrl url, std::shared_ptr<Tls> tls, Resolver resolver)
    : url_(std::move(url)), tls_(std::move(tls)), resolver_(std::move(resolver)) {}

Result<WebhookClient> WebhookClient::Create(const config::WebhookUrl& url,
                                            const std::string& caFile, Resolver resolver) {
  if (!url.https) return WebhookClient(url, nullptr, std::move(resolver));
  auto tls = std::make_shared<Tls>();
  SSL_CTX_set_min_proto_version(tls->ctx.native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  // A host without a system store still trusts the extra bundle.
  (void)tls->ctx.set_default_verify_paths(ec);
  if (!caFile.empty()) {
    if (tls->ctx.load_verify_file(caFile, ec); ec) {
      return Fail("loading notify.webhook_ca_file: " + ec.message());
    }
  }
  tls->ctx.set_verify_mode(ssl::verify_peer);
  return WebhookClient(url, std::move(tls), std::move(resolver));
}

Result<int> WebhookClient::Post(std::string_view body, std::chrono::milliseconds timeout,
                                const std::stop_token& stop) const {
  http::request<http::string_body> req{http::verb::post, url_.target, 11};
  req.set(http::field::host, HostHeader(url_));
  req.set(http::field::user_agent, kUserAgent);
  req.set(http::field::content_type, "application/json");
  req.set(http::field::connection, "close");
  req.body() = std::string(body);
  req.prepare_payload();

  const std::string timedOut = "timed out after " + std::to_string(timeout.count()) + " ms";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The look-up counts against the same time, and a stop ends it too: a
  // resolver that hangs is left to its own thread.
  auto addresses = ResolveWithin(resolver_, url_.host, url_.port, deadline, stop);
  if (!addresses && addresses.error().is(kResolveStopped)) return Fail("stopped");
  if (!addresses && addresses.error().is(kResolveTimedOut)) return Fail(timedOut);
  if (!addresses) return Fail(Error::wrap("resolving", addresses.error()));
  auto endpoints = Endpoints(*addresses, url_.port);
  if (!endpoints) return Fail(endpoints.error());

  // One io_context per attempt: when the time is up, destroying it ends
  // whatever the attempt was waiting for, socket and all.
  std::optional<Result<int>> outcome;
  asio::io_context ioc;
  auto attempt = [&]() -> asio::awaitable<Result<int>> {
    if (tls_) return PostTls(url_, *endpoints, tls_->ctx, req);
    return PostPlain(*endpoints, req);
  };
  asio::co_spawn(ioc, attempt(), [&outcome](const std::exception_ptr& failure, Result<int> result) {
    if (failure) {
      outcome = Fail("unexpected failure of the HTTP client");
    } else {
      outcome = std::move(result);
    }
  });
  {
    std::stop_callback onStop(stop, [&ioc] { ioc.stop(); });
    ioc.run_until(deadline);
  }
  if (outcome) return *outcome;
  if (stop.stop_requested()) return Fail("stopped");
  return Fail(timedOut);
}

}  // namespace tidewell::notify
