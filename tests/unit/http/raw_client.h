// A tiny blocking HTTP/1.1 client over a TCP socket to 127.0.0.1, plain or
// TLS, for tests that need to see the exact bytes a server sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace tidewell::testing {

struct RawResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  bool chunked = false;

  // First value of a header (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> Headers(std::string_view name) const;
};

class RawClient {
 public:
  explicit RawClient(uint16_t port);  // connects to 127.0.0.1:port; aborts the test on failure
  // Connects and shakes hands over TLS, trusting only the authorities in
  // `caPem` and checking that the certificate names 127.0.0.1; see
  // handshakeFailed().
  RawClient(uint16_t port, const std::string& caPem);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(std::string_view bytes);
  // Reads one response. `head` = true for an answer to HEAD (no body).
  // nullopt when the connection closed or `timeout` passed first.
  std::optional<RawResponse> Read(bool head = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads whatever arrives until the peer closes; true when it closed before `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout, std::string* received = nullptr);
  // Reads until `needle` appears in what was received (kept for later reads).
  bool ReadUntil(std::string_view needle, std::chrono::milliseconds timeout,
                 std::string* received = nullptr);
  int fd() const { return fd_; }
  bool handshakeFailed() const { return handshakeFailed_; }
  // The serial number of the server's certificate in hexadecimal (TLS only).
  std::string PeerSerial() const;

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  // Some bytes into `out`: their count, 0 when the peer closed, -1 when
  // `deadline` passed first.
  long Receive(char* out, size_t size, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshakeFailed_ = false;
  bool tlsClosed_ = false;  // the server ended the TLS session
  std::string buf_;
};

// Whether a TCP connection to 127.0.0.1:port is accepted.
bool Connects(uint16_t port);

// One request on a fresh connection: "GET /x HTTP/1.1\r\nHost: t\r\n..." built from the parts.
std::optional<RawResponse> Fetch(uint16_t port, std::string_view method, std::string_view target,
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::string_view body = {});

// The same over TLS, trusting the authority `caPem`.
std::optional<RawResponse> FetchTls(uint16_t port, const std::string& caPem,
                                    std::string_view method, std::string_view target,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string_view body = {});

}  // namespace tidewell::testing
