// One client connection: reads requests, hands them to the router, writes
// the answers, and serves event streams; see server.h for the time-outs.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/internal.h"
#include "http/server_impl.h"
#include "http/wire.h"

namespace tidewell::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

class Connection final : public StreamConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, tcp::socket socket, std::string clientKey)
      : clientKey_(std::move(clientKey)),
        server_(server),
        stream_(std::move(socket)),
        waitTimer_(stream_.get_executor()) {}

  // Serves the connection until it closes; holds it alive meanwhile.
  static Task<void> Serve(std::shared_ptr<Connection> self) { co_await self->Run(); }
  Task<void> Run();
  void CloseIfIdle() {
    if (idle_) Close();
  }
  // Turns away a connection over the per-client cap with a short answer
  // that fits the socket's send buffer, so it never waits for the client.
  void Refuse() {
    const std::string refusal = PlainAnswer(429, "too many connections from this address\n");
    boost::system::error_code ec;
    tcp::socket& socket = stream_.socket();
    socket.non_blocking(true, ec);
    if (!ec) socket.write_some(asio::buffer(refusal), ec);
    closed_ = true;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }
  asio::any_io_executor executor() { return stream_.get_executor(); }
  const std::string clientKey_;  // the peer address, for the per-client cap

  Task<bool> Flush(Response& res) override;
  Task<WaitResult> Wait(Wakeup& wakeup, Clock::duration timeout) override;
  bool Closed() const override { return closed_; }
  Task<bool> ReadBody(Request& req, Response& res, uint64_t limit) override;

 private:
  void SetDeadline(Clock::time_point t);
  void ClearDeadline() { SetDeadline(Clock::time_point::max()); }
  void Close();
  Task<void> Watch(std::shared_ptr<Connection> self);
  Task<bool> WriteAll(std::vector<asio::const_buffer> buffers);
  Task<bool> WriteBody(std::vector<BodyPiece>& pieces, std::string head, bool chunked);
  Task<bool> WritePlain(int status, std::string_view text);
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
  // Deadlines are the stream's: an operation still pending at the expiry
  // fails with beast::error::timeout and the socket is closed; a stale
  // expiry never touches a later operation.
  beast::tcp_stream stream_;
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
  bool linger_ = false;  // a refusal was sent while the client may still be sending
  std::string remote_;
};

}  // namespace tidewell::http
