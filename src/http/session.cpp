/*
 * Takes one client connection from its first byte to its close in a single coroutine, Run: an
 * optional TLS handshake, then a loop that reads a header, builds a Request, dispatches it to the
 * router and writes the Response. During the dispatch, ReadBody, Flush and Wait may be called back
 * on the same connection; the first Flush turns the answer into a stream, which ends the loop
 * after that request. The steps talk through flags: keepAlive_ decides whether the loop goes on,
 * linger_ and streamed_ choose how the connection ends, and closed_ tells a resumed coroutine that
 * the socket is gone. Bytes read past one request stay in buffer_ for the next.
 */
#include "http/session.h"

#include <unistd.h>

#include <array>
#include <variant>

namespace tidewell::http {
namespace {

// How long, and how much, a refused client's remaining input is drained.
constexpr auto kLingerTime = std::chrono::seconds(2);
// 4 MiB, tested before each read of at most 16 KiB, so the drain can pass it by less than one
// read.
constexpr size_t kLingerBytes = size_t{4} << 20;
// Bounds the memory one file answer holds: a 600 KiB file goes out as 256, 256 and 88 KiB, each
// read only after the previous one was written.
constexpr size_t kFileChunk = size_t{256} * 1024;
// How long a finished TLS connection waits for the client's close_notify.
constexpr auto kTlsCloseTime = std::chrono::seconds(1);

}  // namespace

// Keeps a copy in expiry_ because Run and Linger later derive other deadlines from the current
// one. The maximum time point stands for no deadline.
void Connection::SetDeadline(Clock::time_point t) {
  expiry_ = t;
  if (t == Clock::time_point::max()) {
    Tcp().expires_never();
  } else {
    Tcp().expires_at(t);
  }
}

// May be called repeatedly and from either coroutine, the serving one or the watcher; only the
// first call acts. closed_ is set before the socket goes, so whatever resumes because of the
// closing already sees it.
void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  if (encrypted_) {
    // OpenSSL drops the session of a connection that ends without a
    // close_notify exchange from its cache; the handshake was sound, so the
    // session stays resumable, as clients that reconnect expect.
    SSL_set_shutdown(std::get<TlsStream>(stream_).native_handle(),
                     SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
  boost::system::error_code ec;
  Tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
  Tcp().close();
  // Wakes a coroutine suspended in Wait, which then finds closed_ set and gives kClosed unless a
  // wake-up was pending.
  waitTimer_.cancel();
}

// The buffers only point at memory, which the caller must keep alive until this returns. False
// means the connection is already closed, so callers just stop.
Task<bool> Connection::WriteAll(std::vector<asio::const_buffer> buffers) {
  if (closed_) co_return false;
  auto [ec, n] = co_await OnStream([&](auto& s) { return asio::async_write(s, buffers, kTuple); });
  if (ec) {
    Close();
    co_return false;
  }
  co_return true;
}

// Gathers the head and in-memory pieces into one write; a file piece first sends what was
// gathered, then its own content block by block. The head is taken by value so that it lives in
// this coroutine's frame while buffers point at it.
Task<bool> Connection::WriteBody(std::vector<BodyPiece>& pieces, std::string head, bool chunked) {
  std::vector<asio::const_buffer> buffers;
  std::string chunkHead;
  const uint64_t total = BodyLength(pieces);
  // A HEAD answer carries no body, but its head was already built by the caller from the pieces,
  // so they can be dropped here.
  if (headRequest_) {
    pieces.clear();
    co_return co_await WriteAll(One(asio::buffer(head)));
  }
  if (!head.empty()) buffers.push_back(asio::buffer(head));
  // All pieces together form one chunk: 300 bytes in total give the size line "12c". An empty
  // total writes no chunk, since a chunk of size zero would end the body.
  if (chunked && total > 0) {
    char hex[32];
    int n = std::snprintf(hex, sizeof hex, "%llx\r\n", static_cast<unsigned long long>(total));
    chunkHead.assign(hex, static_cast<size_t>(n));
    buffers.push_back(asio::buffer(chunkHead));
  }
  for (auto& p : pieces) {
    if (auto* s = std::get_if<std::string>(&p)) {
      buffers.push_back(asio::buffer(*s));
    } else if (auto* v = std::get_if<std::string_view>(&p)) {
      buffers.push_back(asio::buffer(v->data(), v->size()));
    } else if (auto* f = std::get_if<FileRange>(&p)) {
      // Head, chunk size and earlier pieces must reach the client before the file's bytes. The
      // moved-from vector is cleared so that later pieces can be gathered in it.
      bool sent = co_await WriteAll(std::move(buffers));
      if (!sent) co_return false;
      buffers.clear();
      std::string chunk;
      uint64_t offset = f->offset, left = f->length;
      while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, kFileChunk));
        ssize_t got = 0;
        // The lambda uses this frame's locals by reference; they stay valid because the coroutine
        // is suspended until the read is done.
        co_await RunBlocking([&] {
          chunk.resize(want);
          got = ::pread(f->file->get(), chunk.data(), want, static_cast<off_t>(offset));
        });
        if (got <= 0) {  // the file shrank or failed: the promised length cannot be kept
          Close();
          co_return false;
        }
        // A read may give less than asked; only what came is sent, and the next round goes on from
        // there.
        chunk.resize(static_cast<size_t>(got));
        bool sent = co_await WriteAll(One(asio::buffer(chunk)));
        if (!sent) co_return false;
        offset += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
      }
    }
  }
  if (chunked && total > 0) buffers.push_back(asio::buffer("\r\n", 2));
  bool ok = true;
  if (!buffers.empty()) ok = co_await WriteAll(std::move(buffers));
  pieces.clear();
  co_return ok;
}

// Must run before the head is built, since it adds a header. A type already set is kept, and only
// a body whose first piece is a file is sampled, by up to 512 bytes.
Task<void> Connection::SniffFileType(int status, Response& res) {
  if (res.headers().Has("Content-Type") || !BodyAllowed(status) || res.pending().empty()) {
    co_return;
  }
  const auto* f = std::get_if<FileRange>(&res.pending().front());
  if (f == nullptr) co_return;
  // Reading the file may wait on the disk: not on the io thread.
  std::string sample(std::min<uint64_t>(512, f->length), '\0');
  co_await RunBlocking([&] {
    ssize_t n =
        ::pread(f->file->get(), sample.data(), sample.size(), static_cast<off_t>(f->offset));
    sample.resize(n > 0 ? static_cast<size_t>(n) : 0);
  });
  res.headers().Set("Content-Type", SniffContentType(sample));
}

// Sends a complete answer with a known length. A status of 0 means that none was set and becomes
// 200; the length is taken before a status without a body drops the pieces.
Task<bool> Connection::WriteResponse(Response& res) {
  int status = res.status() != 0 ? res.status() : 200;
  co_await SniffFileType(status, res);
  std::string head =
      ResponseHead(status, res, BodyLength(res.pending()), false, http11_, keepAlive_);
  if (!BodyAllowed(status)) res.pending().clear();
  co_return co_await WriteBody(res.pending(), std::move(head), false);
}

Task<bool> Connection::WritePlain(int status, std::string_view text) {
  co_return co_await WriteFinal(PlainAnswer(status, text));
}

// Setting linger_ makes Run drain the client's remaining input before closing. The text is owned
// by this frame, so callers may pass a temporary.
Task<bool> Connection::WriteFinal(std::string answer) {
  keepAlive_ = false;
  linger_ = true;
  co_return co_await WriteAll(One(asio::buffer(answer)));
}

// Sends what is pending at once. The first call also sends the head and makes the answer a stream;
// later calls send only the new pieces.
Task<bool> Connection::Flush(Response& res) {
  if (closed_) {
    res.pending().clear();
    co_return false;
  }
  std::string head;
  if (!res.headSent()) {
    res.WriteHeader(200);
    keepAlive_ = false;  // the connection closes when the stream ends
    co_await SniffFileType(res.status(), res);
    // The length of a stream is unknown: HTTP/1.1 gets a chunked body, while for HTTP/1.0 the end
    // of the connection marks the end of the body.
    head = ResponseHead(res.status(), res, std::nullopt, http11_ && !headRequest_, http11_,
                        keepAlive_);
    res.MarkHeadSent();
    streamed_ = true;
    // From here on the watcher is the connection's reader, so that a client that leaves is noticed
    // even while nothing is written.
    asio::co_spawn(executor(), Watch(shared_from_this()), asio::detached);
  }
  if (!BodyAllowed(res.status())) res.pending().clear();
  co_return co_await WriteBody(res.pending(), std::move(head), http11_);
}

// Sends the last pieces, then the zero-size chunk that ends a chunked body. HTTP/1.0 and HEAD
// answers have no chunks to end.
Task<bool> Connection::FinishStream(Response& res) {
  bool flushed = co_await Flush(res);
  if (!flushed) co_return false;
  if (!http11_ || headRequest_) co_return true;
  co_return co_await WriteAll(One(asio::buffer("0\r\n\r\n", 5)));
}

// Drops whatever the client sends during a stream until a read fails, because the client left, the
// deadline passed or the connection was closed. The parameter keeps the connection alive while
// this detached coroutine runs.
Task<void> Connection::Watch([[maybe_unused]] std::shared_ptr<Connection> self) {
  std::array<char, 512> scratch{};
  for (;;) {
    auto [ec, n] = co_await OnStream(
        [&](auto& s) { return s.async_read_some(asio::buffer(scratch), kTuple); });
    if (ec) break;
  }
  Close();
}

// Suspends on waitTimer_, which ends by expiring, by a wake-up cancelling it, or by Close. A
// wake-up wins over both closing and time-out when they coincide.
Task<WaitResult> Connection::Wait(Wakeup& wakeup, Clock::duration timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    if (closed_) co_return WaitResult::kClosed;
    {
      MutexLock lock(wakeup.mu_);
      // Testing pending_ and installing the waiter under one lock means that a wake-up between the
      // two cannot be lost. A pending one is used up without suspending.
      if (wakeup.pending_) {
        wakeup.pending_ = false;
        co_return WaitResult::kWoken;
      }
      // The cancel is posted, so the timer is touched on the connection's executor whichever
      // thread signals.
      wakeup.waiter_ = [self = shared_from_this()] {
        asio::post(self->executor(), [self] { self->waitTimer_.cancel(); });
      };
    }
    waitTimer_.expires_at(until);
    auto [ec] = co_await waitTimer_.async_wait(kTuple);
    bool woken;
    {
      MutexLock lock(wakeup.mu_);
      // Also releases the reference to the connection that the waiter held.
      wakeup.waiter_ = nullptr;
      woken = wakeup.pending_;
      wakeup.pending_ = false;
    }
    if (woken) co_return WaitResult::kWoken;
    if (closed_) co_return WaitResult::kClosed;
    // No error means the timer ran out; an error means it was cancelled. As `until` is fixed, a 10
    // s wait disturbed after 3 s goes on for only the remaining 7 s.
    if (!ec || Clock::now() >= until) co_return WaitResult::kTimeout;
    // a stale wake-up from an earlier wait: wait out the rest
  }
}

// Splits the target: "/a%20b?x=1" gives the path "/a b" and the raw query "x=1". When the Host
// header is empty or absent, the authority inside the target is used.
void Connection::BuildRequest(bhttp::request<bhttp::string_body>& msg,
                              std::optional<uint64_t> declared, Request& req) {
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : msg) req.headers.Add(f.name_string(), f.value());
  req.host = std::string(req.headers.Value("Host"));
  const TargetParts parts = SplitTarget(req.target);
  if (req.host.empty()) req.host = std::string(parts.authority);
  const std::string_view target = parts.pathAndQuery;
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  // A path that does not decode is kept raw here; Run tests the escapes next and answers 400.
  req.path = PercentDecode(rawPath, false).value_or(std::string(rawPath));
  req.contentLength = declared;
  req.remoteAddr = remote_;
  req.peerAddr = clientKey_;
  req.tls = encrypted_;
}

// True once a whole header is parsed. On false the client was already answered or the connection
// closed, so the caller only has to stop. Parsing comes before reading because buffer_ may already
// hold the first bytes.
Task<bool> Connection::ReadHeader(Parser& parser) {
  parser.header_limit(kMaxHeader);
  parser.body_limit(kMaxBody);
  // The parser takes header fields one at a time as they arrive, and its own
  // limit only bounds what it has not taken yet: the total is counted here.
  boost::system::error_code ec;
  size_t taken = 0;
  for (;;) {
    if (buffer_.size() > 0) {
      size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      taken += used;
      if (taken > kMaxHeader) {
        ec = bhttp::error::header_limit;
        break;
      }
      if (ec != bhttp::error::need_more) break;  // the header is complete, or bad
      ec = {};
    }
    // A request line still unfinished past its limit is refused at once.
    if (parser.get().target().empty() &&
        RequestLineTooLong(
            std::string_view(static_cast<const char*>(buffer_.cdata().data()), buffer_.size()))) {
      ec = bhttp::error::header_limit;
      break;
    }
    // Counts parsed and unparsed bytes together: 60 KiB taken plus 4 KiB waiting reaches the 64
    // KiB limit. It also keeps the read below from being given an empty buffer.
    if (taken + buffer_.size() >= kMaxHeader) {
      ec = bhttp::error::header_limit;
      break;
    }
    auto [readError, n] = co_await OnStream([&](auto& s) {
      return s.async_read_some(buffer_.prepare(kMaxHeader - buffer_.size()), kTuple);
    });
    if (readError == asio::error::eof) {
      // A client that leaves in the middle of a header gets the 400 below; one that leaves before
      // sending anything is closed without an answer.
      ec = parser.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
      break;
    }
    if (readError) {
      ec = readError;
      break;
    }
    buffer_.commit(n);
  }
  if (!ec) {
    // A long line that arrived whole was parsed before the check for unfinished lines could see
    // it, so its length is tested again.
    if (RequestLineLength(parser.get().method_string(), parser.get().target()) > kMaxRequestLine) {
      co_await WritePlain(414, "414 URI Too Long");
      co_return false;
    }
    co_return true;
  }
  if (closed_ || ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
      ec == asio::error::eof || ec == asio::error::connection_reset) {
    Close();
    co_return false;
  }
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    // Once the request line parsed, the parser holds its parts and the
    // buffer no longer holds the line.
    auto data = buffer_.cdata();
    const auto& head = parser.get();
    // Both limits end up here and the line decides: a 9 KiB target gets 414, a short line with 70
    // KiB of fields gets 431.
    bool lineParsed = !head.target().empty();
    if (lineParsed ? RequestLineLength(head.method_string(), head.target()) > kMaxRequestLine
                   : RequestLineTooLong(
                         std::string_view(static_cast<const char*>(data.data()), data.size()))) {
      co_await WritePlain(414, "414 URI Too Long");
    } else {
      co_await WritePlain(431, "431 Request Header Fields Too Large");
    }
  } else if (ec == bhttp::error::body_limit) {
    co_await WritePlain(413, "413 Request Entity Too Large");
  } else {
    co_await WritePlain(400, "400 Bad Request");
  }
  co_return false;
}

// Writes nothing itself: it fills the answer, which Run sends after the dispatch before draining
// the rest of the body.
void Connection::BodyRefused(Response& res, int status, std::string_view text) {
  keepAlive_ = false;  // the rest of the body is still on the wire
  linger_ = true;
  res.headers().Set("Connection", "close");
  PlainError(res, text, status);
}

// Reads the body into the request when the dispatch asks for it. A request without a body, or one
// whose body was already read, gives true at once. On false the answer is filled in or the
// connection is closed.
Task<bool> Connection::ReadBody(Request& req, Response& res, uint64_t limit) {
  if (!parser_ || parser_->is_done()) co_return true;
  Parser& parser = *parser_;
  // Tested before the 100 Continue goes out, so a client waiting for it never starts sending a
  // body that is too large.
  if (req.contentLength && *req.contentLength > limit) {
    BodyRefused(res, 413, "413 Request Entity Too Large");
    co_return false;
  }
  // With the default time-outs, a header complete 5 s after the first byte leaves deadlines at 30
  // s and 65 s: the body must arrive by 30 s, and the answer then has until 65 s.
  SetDeadline(std::min(readDeadline_, writeDeadline_));
  if (http11_ && EqualsIgnoreCase(parser.get()[bhttp::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    bool sent = co_await WriteAll(One(asio::buffer(kContinue.data(), kContinue.size())));
    if (!sent) co_return false;
  }
  // Replaces the limit set for the header stage and also stops chunked bodies, which declare no
  // length to test beforehand.
  parser.body_limit(limit);
  auto [ec, n] =
      co_await OnStream([&](auto& s) { return bhttp::async_read(s, buffer_, parser, kTuple); });
  if (ec) {
    keepAlive_ = false;
    if (closed_ || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == bhttp::error::partial_message) {
      Close();
      co_return false;
    }
    if (ec == bhttp::error::body_limit) {
      BodyRefused(res, 413, "413 Request Entity Too Large");
    } else if (ec == bhttp::error::buffer_overflow || ec == bhttp::error::header_limit) {
      BodyRefused(res, 431, "431 Request Header Fields Too Large");  // a trailer
    } else {
      BodyRefused(res, 400, "400 Bad Request");
    }
    co_return false;
  }
  SetDeadline(writeDeadline_);
  req.body = std::move(parser.get().body());
  co_return true;
}

// Leaving the loop is the way every connection ends: the code after it drains or ends TLS as the
// flags say, closes, and takes the connection off the server's list.
Task<void> Connection::Run() {
  const auto& opt = server_.options();
  boost::system::error_code epErr;
  auto ep = Tcp().socket().remote_endpoint(epErr);
  if (!epErr) remote_ = FormatRemote(ep);
  SetDeadline(Clock::now() + opt.readTimeout);
  bool first = true;
  bool serving = true;
  if (tlsContext_) serving = co_await StartTls();
  while (serving && !closed_) {
    // Bytes left from the previous read already belong to the next request, so the idle wait is
    // skipped and its read time-out starts at once.
    if (buffer_.size() == 0) {
      // Set before closing() is tested: a shutdown that began earlier is seen by that test, and a
      // later one can end the pending read through CloseIfIdle.
      idle_ = true;
      if (!first) SetDeadline(Clock::now() + opt.idleTimeout);
      if (server_.closing()) break;
      // A read rather than a wait for readability, so the deadline covers it.
      auto [ec, n] = co_await OnStream(
          [&](auto& s) { return s.async_read_some(buffer_.prepare(kMaxHeader), kTuple); });
      idle_ = false;
      if (ec || closed_) break;
      buffer_.commit(n);
      if (!first) SetDeadline(Clock::now() + opt.readTimeout);
    } else if (!first) {
      SetDeadline(Clock::now() + opt.readTimeout);
    }
    first = false;
    // Kept apart because expiry_ is about to become the write deadline, while ReadBody still needs
    // this one.
    readDeadline_ = expiry_;

    // A parser serves a single message, so each request gets a new one.
    parser_.emplace();
    bool parsed = co_await ReadHeader(*parser_);
    if (!parsed) break;
    writeDeadline_ = Clock::now() + opt.writeTimeout;
    SetDeadline(writeDeadline_);
    auto& msg = parser_->get();
    http11_ = msg.version() >= 11;
    if (http11_ && msg.find(bhttp::field::host) == msg.end()) {
      co_await WritePlain(400, "400 Bad Request: missing required Host header");
      break;
    }
    keepAlive_ = parser_->keep_alive() && !server_.closing();
    std::optional<uint64_t> declared;
    if (auto cl = parser_->content_length()) declared = *cl;
    Request req;
    BuildRequest(msg, declared, req);
    if (!SplitPath(SplitTarget(req.target).RawPath())) {
      co_await WritePlain(400, "400 Bad Request: invalid URL escape");
      break;
    }
    headRequest_ = req.method == "HEAD";
    streamed_ = false;

    Response res;
    Exchange ex{req, res, *this};
    bool faulted = false;
    try {
      co_await Dispatch(server_.root(), ex);
    } catch (...) {
      faulted = true;  // no recoverer installed: answer without the fault's details
    }
    // Whatever the handler had prepared is replaced as a whole. Once a head is sent this is no
    // longer possible, and the connection just ends after this request.
    if (faulted && !res.headSent()) {
      Response fault;
      PlainError(fault, "Internal Server Error", 500);
      res = std::move(fault);
    }
    // A body nobody read is still on the wire: the connection cannot carry
    // another request.
    if (!parser_->is_done()) keepAlive_ = false;
    if (server_.closing()) keepAlive_ = false;
    // (co_await kept out of conditional expressions: g++ 12 miscompiles them)
    bool ok;
    if (streamed_) {
      ok = co_await FinishStream(res);
    } else {
      ok = co_await WriteResponse(res);
    }
    if (!ok || !keepAlive_ || streamed_ || faulted) break;
    ClearDeadline();
  }
  parser_.reset();
  if (linger_ && !closed_) {
    co_await Linger();
  } else if (encrypted_ && !closed_ && !streamed_) {
    // (after a stream its watcher still reads: no second reader then)
    co_await EndTls();
  }
  Close();
  server_.Unregister(this);
}

// Reads the first bytes from the TCP stream itself, to tell a handshake from plain HTTP before
// OpenSSL is involved.
Task<bool> Connection::StartTls() {
  // Like a plain connection's first read, this one may be cut by a shutdown.
  idle_ = true;
  if (server_.closing()) co_return false;
  auto [ec, n] = co_await Tcp().async_read_some(buffer_.prepare(kMaxHeader), kTuple);
  idle_ = false;
  if (ec || closed_) co_return false;
  buffer_.commit(n);
  if (!StartsTlsHandshake(buffer_.cdata())) {
    co_await AnswerPlainOnTlsPort();
    co_return false;
  }
  auto& tls = std::get<TlsStream>(stream_);
  // The bytes already read are gone from the socket, so they are handed to the handshake as its
  // first input.
  auto [shake, used] =
      co_await tls.async_handshake(asio::ssl::stream_base::server, buffer_.cdata(), kTuple);
  if (shake || closed_) co_return false;
  // Bytes the handshake used must leave buffer_, or ReadHeader would parse them as a request.
  // Setting encrypted_ afterwards switches OnStream to TLS.
  buffer_.consume(used);
  encrypted_ = true;
  co_return true;
}

Task<void> Connection::AnswerPlainOnTlsPort() {
  parser_.emplace();
  bool parsed = co_await ReadHeader(*parser_);
  if (!parsed) co_return;
  auto& msg = parser_->get();
  const TargetParts target = SplitTarget(msg.target());
  const std::string_view host = msg[bhttp::field::host];
  if ((msg.method() == bhttp::verb::get || msg.method() == bhttp::verb::head) &&
      IsClientPath(target.RawPath()) && IsPlainAuthority(host)) {
    co_await WriteFinal(
        RedirectAnswer("https://" + std::string(host) + std::string(target.pathAndQuery)));
  } else {
    co_await WritePlain(400, "400 Bad Request: this port speaks HTTPS; use an https:// address");
  }
}

// The result is ignored because Run closes the connection next either way; the deadline keeps a
// silent client from holding it longer.
Task<void> Connection::EndTls() {
  SetDeadline(Clock::now() + kTlsCloseTime);
  auto& tls = std::get<TlsStream>(stream_);
  co_await tls.async_shutdown(kTuple);
}

Task<void> Connection::Linger() {
  // Closing a socket with unread input resets the connection, and a reset
  // may destroy the refusal before the client reads it: stop sending, then
  // read and drop what the client still sends for a short while. TLS
  // cannot stop sending without a close_notify, after which the library
  // refuses the client's data: it only reads.
  boost::system::error_code ignored;
  if (!encrypted_) Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Set once for the whole drain, so a client that trickles bytes cannot prolong it. With 50 s
  // left it lasts at most 2 s, with 1 s left only that second.
  SetDeadline(std::min(expiry_, Clock::now() + kLingerTime));
  std::array<char, size_t{16} * 1024> scratch{};
  size_t drained = 0;
  while (!closed_ && drained < kLingerBytes) {
    auto [ec, n] = co_await OnStream(
        [&](auto& s) { return s.async_read_some(asio::buffer(scratch), kTuple); });
    if (ec) break;
    drained += n;
  }
}

}  // namespace tidewell::http
