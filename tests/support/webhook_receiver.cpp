#include "support/webhook_receiver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tidewell::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct WebhookReceiver::State {
  asio::io_context ioc;
  // Port 0 lets the system pick a free port, and the acceptor listens as soon as State is built,
  // so port() works before the thread runs.
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<ssl::context> tls;
  std::thread thread;

  mutable std::mutex mu;
  std::deque<int> statuses;
  std::chrono::milliseconds delay{0};
  std::optional<std::string> rawAnswer;
  std::vector<ReceivedRequest> requests;
  int failedHandshakes = 0;

  // Records the request; gives the status to answer and the wait before it.
  std::pair<int, std::chrono::milliseconds> Record(const http::request<http::string_body>& req) {
    ReceivedRequest r{.method = std::string(req.method_string()),
                      .target = std::string(req.target()),
                      .headers = {},
                      .body = req.body()};
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(field.value());
    }
    std::lock_guard lock(mu);
    // Storing the request and taking its status under one lock keeps the two orders matched: with
    // 500, 200 set, the first request stored gets 500, the second 200, the third the default.
    requests.push_back(std::move(r));
    int status = 200;
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    }
    return {status, delay};
  }

  template <typename Stream>
  asio::awaitable<void> Answer(Stream& stream) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto [status, wait] = Record(req);
    std::optional<std::string> raw;
    {
      std::lock_guard lock(mu);
      raw = rawAnswer;
    }
    if (raw) {
      co_await asio::async_write(stream, asio::buffer(*raw),
                                 asio::redirect_error(asio::use_awaitable, ec));
      asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (wait.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, wait);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    if (status != 204 && status != 304) res.body() = "ok";
    res.prepare_payload();
    res.keep_alive(false);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> Serve(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await Answer(stream);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      std::lock_guard lock(mu);
      ++failedHandshakes;
      co_return;
    }
    co_await Answer(stream);
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // A coroutine of its own lets other clients be accepted while this one waits out its delay.
      asio::co_spawn(ioc, Serve(std::move(socket)), asio::detached);
    }
  }
};

WebhookReceiver::WebhookReceiver(std::optional<Tls> tls) : state_(std::make_shared<State>()) {
  if (tls) {
    auto& ctx = state_->tls.emplace(ssl::context::tls_server);
    ctx.use_certificate_chain(asio::buffer(tls->certPem));
    ctx.use_private_key(asio::buffer(tls->keyPem), ssl::context::pem);
  }
  // Queued before run() starts, since run() returns at once when the context has no work.
  asio::co_spawn(state_->ioc, state_->Accept(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->ioc.run(); });
}

WebhookReceiver::~WebhookReceiver() {
  // stop() makes run() return without waiting for open connections or timers. The join must come
  // before State is freed, as the thread holds a bare pointer to it.
  state_->ioc.stop();
  state_->thread.join();
}

int WebhookReceiver::port() const { return state_->acceptor.local_endpoint().port(); }

std::string WebhookReceiver::Url() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
         "/hook";
}

void WebhookReceiver::SetStatuses(std::vector<int> statuses) {
  std::lock_guard lock(state_->mu);
  state_->statuses.assign(statuses.begin(), statuses.end());
}

void WebhookReceiver::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->delay = delay;
}

void WebhookReceiver::SetRawAnswer(std::string bytes) {
  std::lock_guard lock(state_->mu);
  state_->rawAnswer = std::move(bytes);
}

std::vector<ReceivedRequest> WebhookReceiver::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

int WebhookReceiver::FailedHandshakes() const {
  std::lock_guard lock(state_->mu);
  return state_->failedHandshakes;
}

}  // namespace tidewell::testing
