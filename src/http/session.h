// One client connection: reads requests, hands them to the router, writes
// the answers, and serves event streams; see server.h for the time-outs.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/internal.h"
#include "http/server_impl.h"
#include "http/wire.h"

namespace tidewell::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

class Connection final : public StreamConnection, public std::enable_shared_from_this<Connection> {
 public:
  // With `tls` the connection speaks TLS once the client's first bytes
  // show a handshake.
  Connection(Server::Impl& server, tcp::socket socket, std::string clientKey,
             std::shared_ptr<asio::ssl::context> tls)
      : clientKey_(std::move(clientKey)),
        server_(server),
        tlsContext_(std::move(tls)),
        stream_(MakeStream(std::move(socket), tlsContext_.get())),
        waitTimer_(Tcp().get_executor()) {}

  // Serves the connection until it closes; holds it alive meanwhile.
  static Task<void> Serve(std::shared_ptr<Connection> self) { co_await self->Run(); }
  Task<void> Run();
  void CloseIfIdle() {
    if (idle_) Close();
  }
  // Turns away a connection over the per-client cap with a short answer
  // that fits the socket's send buffer, so it never waits for the client.
  // A TLS port closes at once: plain text would mean nothing to the client.
  void Refuse() {
    const std::string refusal = PlainAnswer(429, "too many connections from this address\n");
    boost::system::error_code ec;
    tcp::socket& socket = Tcp().socket();
    socket.non_blocking(true, ec);
    if (!ec && !tlsContext_) socket.write_some(asio::buffer(refusal), ec);
    closed_ = true;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }
  asio::any_io_executor executor() { return Tcp().get_executor(); }
  const std::string clientKey_;  // the peer address, for the per-client cap

  Task<bool> Flush(Response& res) override;
  Task<WaitResult> Wait(Wakeup& wakeup, Clock::duration timeout) override;
  bool Closed() const override { return closed_; }
  Task<bool> ReadBody(Request& req, Response& res, uint64_t limit) override;

 private:
  using Stream = std::variant<beast::tcp_stream, TlsStream>;
  static Stream MakeStream(tcp::socket socket, asio::ssl::context* tls) {
    if (tls != nullptr) return Stream(std::in_place_index<1>, std::move(socket), *tls);
    return Stream(std::in_place_index<0>, std::move(socket));
  }
  // The TCP stream under everything: deadlines and closing.
  beast::tcp_stream& Tcp() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); },
                      stream_);
  }
  // Runs `op` on the stream the requests travel on: TLS once the handshake
  // is done, else plain TCP.
  template <typename Op>
  auto OnStream(Op op) {
    if (encrypted_) return op(std::get<TlsStream>(stream_));
    return op(Tcp());
  }
  // On a TLS port: reads the first bytes and shakes hands when they start a
  // handshake. False when the connection is to end: the handshake failed, or
  // the client spoke plain HTTP and was answered.
  Task<bool> StartTls();
  Task<void> AnswerPlainOnTlsPort();
  // Ends TLS with a close_notify, waiting a short while for the client's.
  Task<void> EndTls();

  void SetDeadline(Clock::time_point t);
  void ClearDeadline() { SetDeadline(Clock::time_point::max()); }
  void Close();
  Task<void> Watch(std::shared_ptr<Connection> self);
  Task<bool> WriteAll(std::vector<asio::const_buffer> buffers);
  Task<bool> WriteBody(std::vector<BodyPiece>& pieces, std::string head, bool chunked);
  Task<bool> WritePlain(int status, std::string_view text);
  // Sends a complete answer after which the connection closes.
  Task<bool> WriteFinal(std::string answer);
  Task<bool> WriteResponse(Response& res);
  // Sets the Content-Type of an answer that starts with a file and has none.
  Task<void> SniffFileType(int status, Response& res);
  Task<bool> FinishStream(Response& res);
  void BuildRequest(bhttp::request<bhttp::string_body>& msg, std::optional<uint64_t> declared,
                    Request& req);

  using Parser = bhttp::request_parser<bhttp::string_body>;
  Task<bool> ReadHeader(Parser& parser);
  Task<void> Linger();
  void BodyRefused(Response& res, int status, std::string_view text);

  Server::Impl& server_;
  // The certificate of this connection's handshake; outlives the stream.
  std::shared_ptr<asio::ssl::context> tlsContext_;
  // Deadlines are the TCP stream's: an operation still pending at the
  // expiry (a TLS one too) fails with beast::error::timeout and the socket
  // is closed; a stale expiry never touches a later operation.
  Stream stream_;
  Clock::time_point expiry_ = Clock::time_point::max();
  asio::steady_timer waitTimer_;
  // Capped at the header limit: the parser consumes body bytes as it goes,
  // so only a header block or a trailer could fill it.
  beast::flat_buffer buffer_{kMaxHeader};
  std::optional<Parser> parser_;  // the request being served
  Clock::time_point readDeadline_;
  Clock::time_point writeDeadline_;
  bool idle_ = false;
  bool closed_ = false;
  bool streamed_ = false;
  bool keepAlive_ = false;
  bool http11_ = true;
  bool headRequest_ = false;
  bool linger_ = false;     // a refusal was sent while the client may still be sending
  bool encrypted_ = false;  // the TLS handshake is done
  std::string remote_;
};

}  // namespace tidewell::http
