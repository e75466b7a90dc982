/*
 * Sends requests as exact bytes and parses the answers, over plain TCP or TLS to 127.0.0.1.
 * Receive hides the difference between the two transports, Fill appends what it delivers to buf_,
 * and Read cuts one response off the front, so bytes of a following response wait there for the
 * next call. Read, WaitClosed and ReadUntil each fix one deadline at the start and pass it down,
 * so a peer that trickles bytes cannot stretch the wait. Fetch and FetchTls wrap all this for a
 * single request on a fresh connection.
 */
#include "unit/http/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tidewell::testing {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 may be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Waits until `fd` is ready for `events`; false when `deadline` passed.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // poll treats a negative timeout as endless, so a passed deadline has to return here. The cast
  // truncates, so 0.9 ms left counts as passed.
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  // poll also reports a hangup or socket error as ready; the read that follows then finds out
  // which it was.
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

std::optional<std::string> RawResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RawResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) out.push_back(v);
  }
  return out;
}

RawClient::RawClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // ADD_FAILURE marks the test as failed without leaving the constructor, where ASSERT cannot be
  // used.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect to 127.0.0.1:" << port << " failed";
  }
}

RawClient::RawClient(uint16_t port, const std::string& caPem) : RawClient(port) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
  int trusted = 0;
  // Takes each certificate of the bundle in turn. The store keeps its own reference, so ca is
  // freed every time.
  while (X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    trusted += X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
  }
  BIO_free(bio);
  if (trusted == 0) ADD_FAILURE() << "no usable test authority";
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx_);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  SSL_set_fd(ssl_, fd_);
  // The PEM loop ends with an error left in the queue, and SSL_get_error looks at that queue, so a
  // stale entry could distort later results.
  ERR_clear_error();
  // The handshake runs while the socket is still blocking, so one call completes it. Only then is
  // the socket made non-blocking, which lets SSL_read and SSL_write return to the deadline checks.
  handshakeFailed_ = SSL_connect(ssl_) != 1;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawClient::~RawClient() {
  // SSL_free leaves the descriptor open because SSL_set_fd does not hand over ownership, hence the
  // separate close.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

std::string RawClient::PeerSerial() const {
  if (ssl_ == nullptr) return "";
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return "";
  // The serial number is borrowed from cert, so cert is freed last. BN_bn2hex writes whole bytes
  // in capitals: serial 10 becomes "0A".
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  X509_free(cert);
  return out;
}

bool RawClient::Send(std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bytes.empty()) {
    if (ssl_ != nullptr) {
      int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      int err = SSL_get_error(ssl_, n);
      // A TLS write may first need to read from the peer, so the direction to wait for comes from
      // the error. The retry passes the same unsent bytes, as OpenSSL requires.
      short events = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
          !WaitFor(fd_, events, deadline)) {
        return false;
      }
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. send may accept only part, so the loop continues with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long RawClient::Receive(char* out, size_t size, std::chrono::steady_clock::time_point deadline) {
  if (ssl_ == nullptr) {
    if (!WaitFor(fd_, POLLIN, deadline)) return -1;
    // A failed recv, such as a connection reset, is reported as 0 and so counts as closed.
    return std::max<long>(0, ::recv(fd_, out, size, 0));
  }
  // WANT_READ means the TLS record is still incomplete and the loop waits again. Any other failure
  // sets tlsClosed_, after which each call returns 0 at once.
  while (!tlsClosed_) {
    // Decrypted bytes can wait inside the SSL object while the socket is empty, and poll would not
    // see them. If a 16384-byte record is read through the 4096-byte buffer of WaitClosed, 12288
    // bytes remain pending.
    if (SSL_pending(ssl_) == 0 && !WaitFor(fd_, POLLIN, deadline)) return -1;
    int n = SSL_read(ssl_, out, static_cast<int>(size));
    if (n > 0) return n;
    // Closed, cleanly or not; the socket may stay open a while after.
    tlsClosed_ = SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ;
  }
  return 0;
}

bool RawClient::Fill(std::chrono::steady_clock::time_point deadline) {
  char tmp[16384];
  long n = Receive(tmp, sizeof tmp, deadline);
  // Close and timeout both become false here; WaitClosed calls Receive itself because it must tell
  // them apart.
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

std::optional<RawResponse> RawClient::Read(bool head, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  std::string headText = buf_.substr(0, end);
  buf_.erase(0, end + 4);
  size_t lineEnd = headText.find("\r\n");
  std::string status = headText.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the status occupies positions 9 to 11 and the reason starts at 13, so
  // fewer than 12 characters hold no status.
  if (status.size() < 12) return std::nullopt;
  r.status = std::stoi(status.substr(9, 3));
  r.reason = status.size() > 13 ? status.substr(13) : "";
  size_t pos = lineEnd == std::string::npos ? headText.size() : lineEnd + 2;
  while (pos < headText.size()) {
    size_t next = headText.find("\r\n", pos);
    if (next == std::string::npos) next = headText.size();
    std::string line = headText.substr(pos, next - pos);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    // For a value that is empty or all spaces the search gives npos, and erase then clears the
    // string.
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = next + 2;
  }
  // These answers have no body even when they carry a Content-Length; reading on would wait for
  // bytes that never come.
  if (head || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) return r;
  if (auto te = r.Header("Transfer-Encoding"); te && IEquals(*te, "chunked")) {
    r.chunked = true;
    for (;;) {
      size_t crlf;
      while ((crlf = buf_.find("\r\n")) == std::string::npos) {
        if (!Fill(deadline)) return std::nullopt;
      }
      size_t size = std::stoul(buf_.substr(0, crlf), nullptr, 16);
      // Waits for the size line, the data and both line ends. For "5\r\nhello\r\n" crlf is 1, so 1
      // + 2 + 5 + 2 = 10 bytes are needed. The size is hexadecimal: "20" means 32.
      while (buf_.size() < crlf + 2 + size + 2) {
        if (!Fill(deadline)) return std::nullopt;
      }
      r.body += buf_.substr(crlf + 2, size);
      buf_.erase(0, crlf + 2 + size + 2);
      if (size == 0) return r;
    }
  }
  if (auto cl = r.Header("Content-Length")) {
    size_t n = std::stoul(*cl);
    while (buf_.size() < n) {
      if (!Fill(deadline)) return std::nullopt;
    }
    r.body = buf_.substr(0, n);
    buf_.erase(0, n);
    return r;
  }
  // With neither header the body has no stated length, so it is whatever arrives until the
  // connection closes or the deadline passes.
  while (Fill(deadline)) {
  }
  r.body = std::move(buf_);
  // A moved-from string has unspecified content, so it is emptied explicitly.
  buf_.clear();
  return r;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout, std::string* received) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    char tmp[4096];
    long n = Receive(tmp, sizeof tmp, deadline);
    if (n < 0) return false;
    if (n == 0) {
      // Hands over everything unread, including bytes left from earlier reads. On a timeout
      // received is not touched.
      if (received) *received = buf_;
      return true;
    }
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

bool RawClient::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout,
                          std::string* received) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searching the whole buffer again finds a needle split across two reads, and one that is
  // already buffered needs no read at all.
  while (buf_.find(needle) == std::string::npos) {
    if (!Fill(deadline)) {
      if (received) *received = buf_;
      return false;
    }
  }
  if (received) *received = buf_;
  return true;
}

bool Connects(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Succeeds once the kernel has completed the connection for a listening socket, even before the
  // server accepts it.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

namespace {

std::optional<RawResponse> FetchOn(RawClient& c, std::string_view method, std::string_view target,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   std::string_view body) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // POST and PUT state a length even for an empty body; other methods do so only when there is
  // one.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // Asks the server to close afterwards, which also ends a body sent without a length.
  req += "Connection: close\r\n\r\n";
  req += body;
  if (!c.Send(req)) return std::nullopt;
  return c.Read(method == "HEAD");
}

}  // namespace

std::optional<RawResponse> Fetch(uint16_t port, std::string_view method, std::string_view target,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 std::string_view body) {
  RawClient c(port);
  return FetchOn(c, method, target, headers, body);
}

std::optional<RawResponse> FetchTls(uint16_t port, const std::string& caPem,
                                    std::string_view method, std::string_view target,
                                    std::vector<std::pair<std::string, std::string>> headers,
                                    std::string_view body) {
  RawClient c(port, caPem);
  // After a failed handshake, for example with a certificate that caPem does not vouch for, no
  // request is sent.
  if (c.handshakeFailed()) return std::nullopt;
  return FetchOn(c, method, target, headers, body);
}

}  // namespace tidewell::testing
