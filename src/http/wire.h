// The bytes of HTTP/1.1 answers and the small facts about requests that
// the connection needs: dates, content sniffing, the status line and header
// block, the plain refusals, and the limits of what a client may send.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"

namespace tidewell::http {

// The request line and header fields together. It also bounds every single
// field (and chunked trailers, which the parser reads into the read buffer
// without a limit of their own), which Beast must keep under 64 KiB: a
// longer one makes it throw from inside the read.
inline constexpr uint32_t kMaxHeader = uint32_t{64} * 1024;
// The request line (method, target and version, without its line end).
inline constexpr size_t kMaxRequestLine = size_t{8} * 1024;

// The current second as strftime text in UTC or local time, made again only
// when the second changes (the time zone is read once per process, so the
// same second always gives the same text). Not shared between threads: keep
// one thread_local per format.
class SecondText {
 public:
  enum class Zone { kUtc, kLocal };
  SecondText(const char* format, Zone zone) : format_(format), zone_(zone) {}
  // Valid until the next call.
  std::string_view Now();

 private:
  const char* format_;
  Zone zone_;
  std::time_t second_ = -1;
  std::array<char, 64> text_{};
  size_t length_ = 0;
};

// The current time as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT". The
// text is the calling thread's and stays valid until its next call.
std::string_view HttpDate();

// A content type for a body that came without one, from its first bytes.
std::string_view SniffContentType(std::string_view data);

// Whether an answer with this status may carry a body.
bool BodyAllowed(int status);

// The peer as "ip:port" ("[v6]:port"), IPv4-mapped addresses as IPv4.
std::string FormatRemote(const boost::asio::ip::tcp::endpoint& ep);

// The peer address without its port, for counting connections per client.
std::string ClientKey(const boost::asio::ip::tcp::endpoint& ep);

// Whether the request line at the start of `data` is longer than
// kMaxRequestLine, or is not complete although more than that has arrived.
bool RequestLineTooLong(std::string_view data);

// The length of the request line of a parsed request: method, target and
// the version "HTTP/1.x", with a blank between each.
inline size_t RequestLineLength(std::string_view method, std::string_view target) {
  return method.size() + 1 + target.size() + 1 + 8;
}

// The sum of the body pieces' lengths.
uint64_t BodyLength(const std::vector<BodyPiece>& pieces);

// The status line and header fields of an answer, ending with the blank
// line. Content-Length and Transfer-Encoding set by the handler are
// replaced by `length` or chunked coding; Content-Type is sniffed from the
// first piece when the handler set none; Date is added. A handler's
// "Connection: close" clears `keepAlive`; without one the field says what
// `keepAlive` and `http11` mean.
std::string ResponseHead(int status, Response& res, std::optional<uint64_t> length, bool chunked,
                         bool http11, bool& keepAlive);

// A complete plain-text refusal that closes the connection.
std::string PlainAnswer(int status, std::string_view text);

// Whether a connection's first bytes start a TLS handshake record.
bool StartsTlsHandshake(boost::asio::const_buffer firstBytes);

// Whether a raw request path is one of the browser client's pages or files
// (anything outside /api and /health).
bool IsClientPath(std::string_view rawPath);

// Whether a Host value is a bare "host[:port]" fit to put into a Location.
bool IsPlainAuthority(std::string_view host);

// A complete 301 to `location` that closes the connection.
std::string RedirectAnswer(std::string_view location);

// One buffer as a sequence.
inline std::vector<boost::asio::const_buffer> One(boost::asio::const_buffer b) { return {b}; }

}  // namespace tidewell::http
