/*
 * Serves HTTP/1.x on Boost.Asio and Beast: each io context has one thread running connections as
 * coroutines, and a worker pool takes the calls that may block. AcceptLoop hands new sockets to
 * the contexts in turn, and Connection::Run then repeats reading a header, dispatching to the
 * router and writing the answer until the connection cannot be reused. A running connection stays
 * on its context's thread and has no lock of its own; the connection table and the start and stop
 * of threads are guarded by the server's mutex. Shutdown sets the closing flag, closes the
 * acceptor and idle connections, and waits for the table to empty before it stops the threads.
 */
#include "http/server.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "common/log.h"
#include "http/internal.h"

namespace tidewell::http {

const Sentinel kServerClosed{"http: Server closed"};
const Sentinel kDeadlineExceeded{"context deadline exceeded"};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::use_awaitable;
// Makes an awaited operation hand back its error code as a value instead of throwing, hence the
// [ec, n] bindings below.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The request line and header fields together. It also bounds every single
// field (and chunked trailers, which the parser reads into the read buffer
// without a limit of their own), which Beast must keep under 64 KiB: a
// longer one makes it throw from inside the read.
constexpr uint32_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxTarget = 8 * 1024;
// How long, and how much, a refused client's remaining input is drained.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = size_t{4} << 20;
// Files are sent in blocks of this size, which bounds the memory one file answer takes.
constexpr size_t kFileChunk = size_t{256} * 1024;

// The worker pool of the server whose io thread this is.
thread_local asio::thread_pool* tWorkers = nullptr;

// Call it inside a catch block, while the exception is still current. The result can be carried to
// another thread and rethrown there.
std::exception_ptr CaptureFault() {
  return std::make_exception_ptr(HandlerFault(CurrentExceptionText(), CurrentStack()));
}

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills a local struct, so several io threads can format dates at the same time.
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// Control bytes that do not occur in text. Tab, line feed, form feed, carriage return and escape
// (0x09, 0x0A, 0x0C, 0x0D, 0x1B) are let through.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A content type for a body that came without one, from its first bytes.
std::string_view SniffContentType(std::string_view data) {
  data = data.substr(0, 512);
  size_t ws = data.find_first_not_of("\t\n\x0c\r ");
  std::string_view text = ws == std::string_view::npos ? std::string_view() : data.substr(ws);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (auto sig : kHtml) {
    // The byte after the tag must be a space or '>', so "<b>" is HTML while "<base" does not match
    // "<B". The size test comes before that byte is read.
    if (StartsWithIgnoreCase(text, sig) && text.size() > sig.size() &&
        (text[sig.size()] == ' ' || text[sig.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  // Looks at data, not text: this signature has to be at the very start, with no white space
  // before it.
  if (data.starts_with("%PDF-")) return "application/pdf";
  for (unsigned char c : data) {
    if (IsBinaryByte(c)) return "application/octet-stream";
  }
  // An empty body ends up here as well.
  return "text/plain; charset=utf-8";
}

// Answers with status 1xx, 204 or 304 carry no body, so Head adds no length to them and the
// writers drop their pending pieces.
bool BodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

void AppendHeaderValue(std::string& out, std::string_view value) {
  // A line break inside a name or value would end the field and start a new one, so it becomes a
  // space.
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

std::string FormatRemote(const tcp::endpoint& ep) {
  auto addr = ep.address();
  // An IPv4 client on a dual-stack socket appears as a mapped IPv6 address; it is turned back, so
  // only real IPv6 addresses get brackets.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// The buffer only points at its bytes: the caller keeps them alive until the write is done.
std::vector<asio::const_buffer> One(asio::const_buffer b) { return {b}; }

std::string ErrnoText(const boost::system::error_code& ec) { return ec.message(); }

// Whether the request line at the start of `data` holds a target over
// kMaxTarget, or is not complete although that much has arrived.
bool TargetTooLong(std::string_view data) {
  size_t eol = data.find("\r\n");
  std::string_view line = data.substr(0, eol);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos)
    return eol == std::string_view::npos && line.size() > kMaxTarget;
  size_t sp2 = line.find(' ', sp1 + 1);
  // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is 6 - 3 - 1 = 2 bytes long.
  // Without a second space the target runs to the end of what arrived.
  size_t length = (sp2 == std::string_view::npos ? line.size() : sp2) - sp1 - 1;
  return length > kMaxTarget;
}

// The peer address without its port, for counting connections per client.
std::string ClientKey(const tcp::endpoint& ep) {
  auto addr = ep.address();
  // Folds the mapped form, so a client counts under one key however its address was reported.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.to_string();
}

}  // namespace

namespace {

// Runs an io context until it is stopped. The server never lets a parser
// or handler exception out of a connection; should one escape all the same
// (from inside a library's completion handler, where no coroutine can catch
// it), it is logged and the loop goes on, so one connection cannot take the
// process down.
void RunGuarded(asio::io_context& ctx) {
  for (;;) {
    try {
      // The work guards keep run() from returning for lack of work, so it returns after stop().
      // After an exception it may be called again without a restart.
      ctx.run();
      return;
    } catch (...) {
      log::Error("http connection fault", {{"error", CurrentExceptionText()}});
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

class Connection;

// Owns the contexts, their threads, the worker pool, the acceptor and the table of connections.
// Connections refer back to it, so the threads that run them are joined before its members go.
class Server::Impl {
 public:
  Impl(ServerOptions options, RootHandler root)
      : options_(std::move(options)), root_(std::move(root)) {
    // Counts of zero or less in the options select defaults: one io thread per core, and twice as
    // many workers but at least 4, so 1 core gives 4 and 8 cores give 16. hardware_concurrency may
    // report 0, hence the lower bound.
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int io = options_.ioThreads > 0 ? options_.ioThreads : cores;
    int workers = options_.workerThreads > 0 ? options_.workerThreads : std::max(4, 2 * cores);
    workers_.emplace(static_cast<size_t>(workers));
    for (int i = 0; i < io; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>());
      // Keeps run() going while a context has no connection yet.
      guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
    }
  }

  // Wakes a blocked Serve, then joins the io threads. Connections still open are not waited for;
  // their suspended coroutines go when the contexts are destroyed.
  ~Impl() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      cv_.notify_all();
    }
    StopThreads();
    // Calls already running are finished and waited for by join(); queued ones are not started.
    workers_->stop();
    workers_->join();
    // Tasks still queued hold handlers (and work) of the io contexts: the
    // pool goes first, while the contexts they point into still exist.
    workers_.reset();
    for (auto& g : guards_) g.reset();
  }

  Result<void> Listen();
  uint16_t port() const { return port_.load(); }
  Result<void> Serve();
  Result<void> Shutdown(Clock::time_point deadline);

  const ServerOptions& options() const { return options_; }
  const Router& root() const { return *root_; }
  bool closing() const { return closing_; }
  asio::thread_pool& workers() { return *workers_; }

  // Registers a new connection unless its client holds the most it may
  // already; false then.
  bool Register(const std::shared_ptr<Connection>& c);
  void Unregister(Connection* c);

 private:
  Task<void> AcceptLoop();
  void StopThreads();

  ServerOptions options_;
  RootHandler root_;
  std::optional<asio::thread_pool> workers_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  // Declared after contexts_, so it is destroyed before the context it belongs to.
  std::optional<tcp::acceptor> acceptor_;
  std::atomic<uint16_t> port_{0};
  // Touched by AcceptLoop alone, so it needs no lock.
  size_t next_ = 0;

  // Written under mu_ so that a waiter on cv_ cannot miss the change, and atomic because the
  // accept loop and the connections read it without the lock.
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  // The weak pointers leave ownership with the coroutines that serve the connections; the raw
  // pointer is the key by which Unregister finds its entry.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
  std::unordered_map<std::string, int> perClient_;
  bool threadsStarted_ = false;
  bool threadsStopped_ = false;
};

// ---------------------------------------------------------------------------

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
  // Shutdown posts this to the connection's own executor. A busy connection is left to finish its
  // answer and closes afterwards, because Run sees closing().
  void CloseIfIdle() {
    if (idle_) Close();
  }
  // Turns away a connection over the per-client cap with a short answer
  // that fits the socket's send buffer, so it never waits for the client.
  void Refuse() {
    // The Content-Length of 39 is the 38 characters of the text plus its line feed; the two must
    // change together.
    static constexpr std::string_view kRefusal =
        "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\nContent-Length: 39\r\n\r\ntoo many connections from this address\n";
    boost::system::error_code ec;
    tcp::socket& socket = stream_.socket();
    socket.non_blocking(true, ec);
    if (!ec) socket.write_some(asio::buffer(kRefusal.data(), kRefusal.size()), ec);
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
  std::string Head(int status, Response& res, std::optional<uint64_t> length, bool chunked);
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
  // A copy of the stream's deadline, from which Run takes readDeadline_ and which Linger must not
  // extend.
  Clock::time_point expiry_ = Clock::time_point::max();
  asio::steady_timer waitTimer_;
  // Capped at the header limit: the parser consumes body bytes as it goes,
  // so only a header block or a trailer could fill it.
  beast::flat_buffer buffer_{kMaxHeader};
  std::optional<Parser> parser_;  // the request being served
  // Set before the header is read and applied to the body too, so both share one time allowance.
  Clock::time_point readDeadline_;
  Clock::time_point writeDeadline_;
  // True only while Run waits for the first bytes of a request, the one moment when closing loses
  // no answer.
  bool idle_ = false;
  bool closed_ = false;
  // Set by the first Flush; Run then finishes the stream instead of writing a whole response.
  bool streamed_ = false;
  // Set from the request once its header is parsed; after that the steps of the request only ever
  // clear it.
  bool keepAlive_ = false;
  bool http11_ = true;
  bool headRequest_ = false;
  bool linger_ = false;  // a refusal was sent while the client may still be sending
  std::string remote_;
};

// time_point::max() stands for no deadline.
void Connection::SetDeadline(Clock::time_point t) {
  expiry_ = t;
  if (t == Clock::time_point::max()) {
    stream_.expires_never();
  } else {
    stream_.expires_at(t);
  }
}

// May be called repeatedly. Closing the stream makes pending reads and writes fail, and cancelling
// the timer wakes Wait, so suspended coroutines resume, see closed_ and end.
void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
  waitTimer_.cancel();
}

// A failed or timed-out write closes the connection here, so on false a caller only has to return.
// The list is taken by value, but the bytes behind it stay the caller's.
Task<bool> Connection::WriteAll(std::vector<asio::const_buffer> buffers) {
  if (closed_) co_return false;
  auto [ec, n] = co_await asio::async_write(stream_, buffers, kTuple);
  if (ec) {
    Close();
    co_return false;
  }
  co_return true;
}

// Builds the status line and header fields. Framing is decided here alone, so a Content-Length or
// Transfer-Encoding from the handler is left out. A "Connection: close" from the handler also
// clears keepAlive_, which Run tests after the write.
std::string Connection::Head(int status, Response& res, std::optional<uint64_t> length,
                             bool chunked) {
  std::string head;
  head.reserve(256);
  head += http11_ ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(status);
  head += ' ';
  auto text = StatusText(status);
  head += text.empty() ? "status code " + std::to_string(status) : std::string(text);
  head += "\r\n";
  bool hasType = false, hasDate = false, hasConnection = false;
  for (const auto& f : res.headers()) {
    if (EqualsIgnoreCase(f.name, "Content-Length") ||
        EqualsIgnoreCase(f.name, "Transfer-Encoding")) {
      continue;
    }
    if (EqualsIgnoreCase(f.name, "Content-Type")) hasType = true;
    if (EqualsIgnoreCase(f.name, "Date")) hasDate = true;
    if (EqualsIgnoreCase(f.name, "Connection")) {
      hasConnection = true;
      if (EqualsIgnoreCase(f.value, "close")) keepAlive_ = false;
    }
    AppendHeaderValue(head, f.name);
    head += ": ";
    AppendHeaderValue(head, f.value);
    head += "\r\n";
  }
  bool bodyAllowed = BodyAllowed(status);
  // Samples text pieces only: for a body that starts with a file, SniffFileType has set the type
  // before this runs.
  if (!hasType && bodyAllowed && !res.pending().empty()) {
    const auto& first = res.pending().front();
    std::string sample;
    if (auto* s = std::get_if<std::string>(&first)) sample = s->substr(0, 512);
    if (auto* v = std::get_if<std::string_view>(&first)) sample = std::string(v->substr(0, 512));
    head += "Content-Type: ";
    head += SniffContentType(sample);
    head += "\r\n";
  }
  if (!hasDate) {
    head += "Date: ";
    head += HttpDate();
    head += "\r\n";
  }
  // A stream to an HTTP/1.0 client gets neither field; there the end of the connection marks the
  // end of the body.
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (length && bodyAllowed) {
    head += "Content-Length: ";
    head += std::to_string(*length);
    head += "\r\n";
  }
  // HTTP/1.1 connections persist by default, so only closing is announced; HTTP/1.0 needs the
  // opposite.
  if (!hasConnection) {
    if (!keepAlive_) {
      head += "Connection: close\r\n";
    } else if (!http11_) {
      head += "Connection: keep-alive\r\n";
    }
  }
  head += "\r\n";
  return head;
}

// Sends head and pieces in order. Text is gathered into one list of buffers, and a file first
// sends what was gathered and then follows in blocks: head, "abc", a file and "def" go out as head
// with "abc", the file's blocks, then "def". Taking head by value keeps its bytes alive through
// the writes.
Task<bool> Connection::WriteBody(std::vector<BodyPiece>& pieces, std::string head, bool chunked) {
  std::vector<asio::const_buffer> buffers;
  std::string chunkHead;
  uint64_t total = 0;
  // The pieces of one call form a single chunk, whose size has to be sent before its first byte:
  // 300 bytes give the line "12c".
  for (const auto& p : pieces) {
    if (auto* s = std::get_if<std::string>(&p)) total += s->size();
    if (auto* v = std::get_if<std::string_view>(&p)) total += v->size();
    if (auto* f = std::get_if<FileRange>(&p)) total += f->length;
  }
  // A HEAD answer drops the body; on later flushes of a stream head is empty and nothing is sent.
  if (headRequest_) {
    pieces.clear();
    co_return co_await WriteAll(One(asio::buffer(head)));
  }
  if (!head.empty()) buffers.push_back(asio::buffer(head));
  // A chunk of length 0 would mark the end of the stream, so a flush without data writes no chunk
  // at all.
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
      bool sent = co_await WriteAll(std::move(buffers));
      if (!sent) co_return false;
      // The list was moved from; clear() puts it back into a known empty state for the pieces that
      // follow.
      buffers.clear();
      std::string chunk;
      uint64_t offset = f->offset, left = f->length;
      while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, kFileChunk));
        ssize_t got = 0;
        // The lambda may refer to locals because this coroutine stays suspended until the worker
        // is done.
        co_await RunBlocking([&] {
          chunk.resize(want);
          got = ::pread(f->file->get(), chunk.data(), want, static_cast<off_t>(offset));
        });
        if (got <= 0) {  // the file shrank or failed: the promised length cannot be kept
          Close();
          co_return false;
        }
        chunk.resize(static_cast<size_t>(got));
        bool sent = co_await WriteAll(One(asio::buffer(chunk)));
        if (!sent) co_return false;
        // pread may return less than asked for, so the position advances by what was read, not by
        // want.
        offset += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
      }
    }
  }
  if (chunked && total > 0) buffers.push_back(asio::buffer("\r\n", 2));
  bool ok = true;
  if (!buffers.empty()) ok = co_await WriteAll(std::move(buffers));
  // Not earlier: the buffers just written point into the pieces.
  pieces.clear();
  co_return ok;
}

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
    // A failed read leaves an empty sample, which sniffs as plain text; the error itself shows up
    // when WriteBody reads the file.
    sample.resize(n > 0 ? static_cast<size_t>(n) : 0);
  });
  res.headers().Set("Content-Type", SniffContentType(sample));
}

// Sends an answer that was never flushed. The order matters: the file's type must be in the
// headers before Head runs, and Head needs the pieces before they are dropped. The length is
// counted for HEAD requests too, so they learn the size without the body.
Task<bool> Connection::WriteResponse(Response& res) {
  int status = res.status() != 0 ? res.status() : 200;
  co_await SniffFileType(status, res);
  uint64_t length = 0;
  for (const auto& p : res.pending()) {
    if (auto* s = std::get_if<std::string>(&p)) length += s->size();
    if (auto* v = std::get_if<std::string_view>(&p)) length += v->size();
    if (auto* f = std::get_if<FileRange>(&p)) length += f->length;
  }
  std::string head = Head(status, res, length, false);
  if (!BodyAllowed(status)) res.pending().clear();
  co_return co_await WriteBody(res.pending(), std::move(head), false);
}

// Answers a request refused before routing, so no middleware sees it. There is no Content-Length;
// the body ends with the connection, which is why keepAlive_ is cleared and linger_ set.
Task<bool> Connection::WritePlain(int status, std::string_view text) {
  keepAlive_ = false;
  linger_ = true;
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                    std::string(text);
  co_return co_await WriteAll(One(asio::buffer(msg)));
}

// The first call sends the status and header fields and starts Watch; later calls send just the
// pieces added since. False means the connection is gone and the handler should stop.
Task<bool> Connection::Flush(Response& res) {
  if (closed_) {
    res.pending().clear();
    co_return false;
  }
  std::string head;
  if (!res.headSent()) {
    // Has no effect when the handler chose a status already.
    res.WriteHeader(200);
    keepAlive_ = false;  // the connection closes when the stream ends
    co_await SniffFileType(res.status(), res);
    head = Head(res.status(), res, std::nullopt, http11_ && !headRequest_);
    res.MarkHeadSent();
    streamed_ = true;
    // Notices a client that leaves while the handler is only writing or waiting. Invoke has read
    // the request body before a stream handler runs, so no other read competes for the socket.
    asio::co_spawn(stream_.get_executor(), Watch(shared_from_this()), asio::detached);
  }
  if (!BodyAllowed(res.status())) res.pending().clear();
  co_return co_await WriteBody(res.pending(), std::move(head), http11_);
}

// Sends what was written since the last flush, then the zero-length chunk that ends a chunked
// body. HTTP/1.0 and HEAD answers have no chunks, and closing the connection ends them.
Task<bool> Connection::FinishStream(Response& res) {
  bool flushed = co_await Flush(res);
  if (!flushed) co_return false;
  if (!http11_ || headRequest_) co_return true;
  co_return co_await WriteAll(One(asio::buffer("0\r\n\r\n", 5)));
}

// Drops whatever the client sends and closes on the first error, which includes the end of its
// input. The reads run under the write deadline set by Run, so the stream ends when that passes as
// well.
Task<void> Connection::Watch([[maybe_unused]] std::shared_ptr<Connection> self) {
  std::array<char, 512> scratch{};
  for (;;) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
  }
  Close();
}

Task<WaitResult> Connection::Wait(Wakeup& wakeup, Clock::duration timeout) {
  // Fixed once, so that going round the loop does not lengthen the wait.
  auto until = Clock::now() + timeout;
  for (;;) {
    if (closed_) co_return WaitResult::kClosed;
    {
      std::lock_guard lock(wakeup.mu_);
      // A Notify that came before this call left pending_ set, so it is not lost; several of them
      // count as one.
      if (wakeup.pending_) {
        wakeup.pending_ = false;
        co_return WaitResult::kWoken;
      }
      // Notify may be called on another thread, while the timer belongs to this one, so the
      // callback posts the cancel instead of doing it. Storing it under the lock that covered the
      // test of pending_ leaves no gap in which a Notify goes unseen.
      wakeup.waiter_ = [self = shared_from_this()] {
        asio::post(self->executor(), [self] { self->waitTimer_.cancel(); });
      };
    }
    // A cancel posted since the lock was released cannot run before the wait has started: it needs
    // this same thread, which is free only once the coroutine suspends.
    waitTimer_.expires_at(until);
    auto [ec] = co_await waitTimer_.async_wait(kTuple);
    bool woken;
    {
      std::lock_guard lock(wakeup.mu_);
      // From here on a Notify only sets pending_, and the wakeup no longer holds the connection
      // alive.
      wakeup.waiter_ = nullptr;
      woken = wakeup.pending_;
      wakeup.pending_ = false;
    }
    if (woken) co_return WaitResult::kWoken;
    if (closed_) co_return WaitResult::kClosed;
    if (!ec || Clock::now() >= until) co_return WaitResult::kTimeout;
    // a stale wake-up from an earlier wait: wait out the rest
  }
}

// Copies the parsed header into the request. The body is still unread at this point; ReadBody
// fills it in when a route is about to run.
void Connection::BuildRequest(bhttp::request<bhttp::string_body>& msg,
                              std::optional<uint64_t> declared, Request& req) {
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : msg) req.headers.Add(f.name_string(), f.value());
  req.host = std::string(req.headers.Value("Host"));
  std::string_view target = req.target;
  // A target in absolute form names the host itself. That part is cut off to find path and query,
  // and it serves as host only when no Host field was given.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t authority = target.find("//") + 2;
    size_t slash = target.find_first_of("/?", authority);
    if (req.host.empty()) req.host = std::string(target.substr(authority, slash - authority));
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  // When decoding fails the raw path is kept. Routing does not depend on this value: Dispatch
  // splits req.target itself.
  req.path = PercentDecode(rawPath, false).value_or(std::string(rawPath));
  req.contentLength = declared;
  req.remoteAddr = remote_;
  req.peerAddr = clientKey_;
}

// Feeds the parser by hand until the header is complete. Bytes beyond the header stay in buffer_
// for the body or the next request. False means a refusal was written or the connection closed,
// and Run must stop either way.
Task<bool> Connection::ReadHeader(Parser& parser) {
  parser.header_limit(kMaxHeader);
  // A declared length above kMaxBody already fails while the header is parsed, which is the
  // body_limit case below. ReadBody later sets the limit of the route.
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
      if (ec != bhttp::error::need_more) break;  // the header is complete, or bad
      // Needing more input is not a failure; left in place it would be taken for one after the
      // loop.
      ec = {};
    }
    // Counts what the parser took plus what still waits in the buffer: 60 KiB taken and 4 KiB
    // waiting reach the limit. Stopping here also means the read below has room for at least one
    // byte.
    if (taken + buffer_.size() >= kMaxHeader) {
      ec = bhttp::error::header_limit;
      break;
    }
    auto [readError, n] =
        co_await stream_.async_read_some(buffer_.prepare(kMaxHeader - buffer_.size()), kTuple);
    // A close before anything was parsed ends quietly; one in the middle of a header becomes
    // partial_message and gets 400.
    if (readError == asio::error::eof) {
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
    if (parser.get().target().size() > kMaxTarget) {
      co_await WritePlain(414, "414 URI Too Long");
      co_return false;
    }
    co_return true;
  }
  // Nobody is left to answer, or the client stayed silent too long, so the connection closes
  // without a response.
  if (closed_ || ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
      ec == asio::error::eof || ec == asio::error::connection_reset) {
    Close();
    co_return false;
  }
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    // Once the request line parsed, the parser holds the target and the
    // buffer no longer holds the line.
    auto data = buffer_.cdata();
    bool lineParsed = !parser.get().target().empty();
    if (lineParsed
            ? parser.get().target().size() > kMaxTarget
            : TargetTooLong(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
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

// Unlike WritePlain this only fills the response: it goes back out through the middleware, Run
// writes it, and Linger follows.
void Connection::BodyRefused(Response& res, int status, std::string_view text) {
  keepAlive_ = false;  // the rest of the body is still on the wire
  linger_ = true;
  res.headers().Set("Connection", "close");
  PlainError(res, text, status);
}

// Completes the request with the parser that read its header. Returns true at once when there is
// nothing left to read. On false the handler must not run: either res holds the refusal or the
// connection is closed.
Task<bool> Connection::ReadBody(Request& req, Response& res, uint64_t limit) {
  if (!parser_ || parser_->is_done()) co_return true;
  Parser& parser = *parser_;
  // Refuses by the declared length before "100 Continue" goes out, so a client that waits for it
  // need not send the body.
  if (req.contentLength && *req.contentLength > limit) {
    BodyRefused(res, 413, "413 Request Entity Too Large");
    co_return false;
  }
  SetDeadline(std::min(readDeadline_, writeDeadline_));
  if (http11_ && EqualsIgnoreCase(parser.get()[bhttp::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    bool sent = co_await WriteAll(One(asio::buffer(kContinue.data(), kContinue.size())));
    if (!sent) co_return false;
  }
  // Counts the bytes as they arrive, which also covers chunked bodies that declare no length.
  parser.body_limit(limit);
  auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, parser, kTuple);
  if (ec) {
    keepAlive_ = false;
    // The client left or ran out of time in mid-body, so no refusal is prepared.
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
  // The body is in; the handler and the answer have until the write deadline.
  SetDeadline(writeDeadline_);
  req.body = std::move(parser.get().body());
  co_return true;
}

// Serves requests one after another. The first header must arrive within readTimeout of the start;
// later requests may take idleTimeout to begin and then get a fresh readTimeout. Leaving the loop
// always leads through Close and Unregister.
Task<void> Connection::Run() {
  const auto& opt = server_.options();
  boost::system::error_code epErr;
  auto ep = stream_.socket().remote_endpoint(epErr);
  if (!epErr) remote_ = FormatRemote(ep);
  SetDeadline(Clock::now() + opt.readTimeout);
  bool first = true;
  while (!closed_) {
    // Bytes left over from the previous read are the start of the next request, so there is
    // nothing to wait for.
    if (buffer_.size() == 0) {
      idle_ = true;
      if (!first) SetDeadline(Clock::now() + opt.idleTimeout);
      // Tested after idle_ is set. Shutdown sets the flag before it posts CloseIfIdle, so either
      // this test sees the flag or the posted call finds the connection idle.
      if (server_.closing()) break;
      // A read rather than a wait for readability, so the deadline covers it.
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kMaxHeader), kTuple);
      idle_ = false;
      if (ec || closed_) break;
      buffer_.commit(n);
      if (!first) SetDeadline(Clock::now() + opt.readTimeout);
    } else if (!first) {
      SetDeadline(Clock::now() + opt.readTimeout);
    }
    first = false;
    readDeadline_ = expiry_;

    // A parser handles one message, so each request gets a new one. It stays in the member because
    // ReadBody continues with it.
    parser_.emplace();
    bool parsed = co_await ReadHeader(*parser_);
    if (!parsed) break;
    // Starts once the header is read and spans the body, the handler and the answer.
    writeDeadline_ = Clock::now() + opt.writeTimeout;
    SetDeadline(writeDeadline_);
    auto& msg = parser_->get();
    http11_ = msg.version() >= 11;
    // HTTP/1.1 requires a Host field; HTTP/1.0 requests pass without one.
    if (http11_ && msg.find(bhttp::field::host) == msg.end()) {
      co_await WritePlain(400, "400 Bad Request: missing required Host header");
      break;
    }
    keepAlive_ = parser_->keep_alive() && !server_.closing();
    std::optional<uint64_t> declared;
    if (auto cl = parser_->content_length()) declared = *cl;
    Request req;
    BuildRequest(msg, declared, req);
    if (!SplitPath(req.target.substr(0, req.target.find('?')))) {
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
    if (faulted && !res.headSent()) {
      // Replaces the whole response, so fields and body pieces the handler left before the fault
      // are not sent.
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
    // A stream or a fault ends the connection even if the client asked to keep it.
    if (!ok || !keepAlive_ || streamed_ || faulted) break;
    ClearDeadline();
  }
  parser_.reset();
  if (linger_ && !closed_) co_await Linger();
  Close();
  // Shutdown waits for this: the io threads are stopped once the table is empty.
  server_.Unregister(this);
}

Task<void> Connection::Linger() {
  // Closing a socket with unread input resets the connection, and a reset
  // may destroy the refusal before the client reads it: stop sending, then
  // read and drop what the client still sends for a short while.
  boost::system::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Keeps the earlier of the two: with 1 second left on the current deadline, the drain gets 1
  // second and not 2.
  SetDeadline(std::min(expiry_, Clock::now() + kLingerTime));
  std::array<char, 16 * 1024> scratch{};
  size_t drained = 0;
  // The byte limit stops a client that sends fast, the deadline one that sends slowly.
  while (!closed_ && drained < kLingerBytes) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
    drained += n;
  }
}

// ---------------------------------------------------------------------------

namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// Cuts at the last colon: ":8080" gives an empty host and "8080". An IPv6 host must be in
// brackets, which are removed, since its own colons could not be told from the port's. The port
// may come back empty; Listen checks it.
std::optional<HostPort> SplitHostPort(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

}  // namespace

// Binds the first candidate address that works. A repeated call finds the acceptor and succeeds,
// so Serve can call it whether or not the owner did.
Result<void> Server::Impl::Listen() {
  {
    std::lock_guard lock(mu_);
    if (closing_) return Fail(kServerClosed);
    if (acceptor_) return {};
  }
  const std::string& address = options_.address;
  auto parts = SplitHostPort(address);
  if (!parts) return Fail("listen tcp " + address + ": missing port in address");
  int port = -1;
  // At most five digits, so stoi cannot overflow; "99999" gets through here and fails the range
  // check. Port 0 is accepted and lets the system choose.
  if (!parts->port.empty() && parts->port.size() <= 5 &&
      parts->port.find_first_not_of("0123456789") == std::string::npos) {
    port = std::stoi(parts->port);
  }
  if (port < 0 || port > 65535) return Fail("listen tcp " + address + ": invalid port");

  std::vector<tcp::endpoint> candidates;
  if (parts->host.empty()) {
    // The IPv6 socket comes first because it takes IPv4 clients too once v6_only is off; the IPv4
    // one is the fallback where IPv6 cannot be used.
    candidates.emplace_back(asio::ip::address_v6::any(), static_cast<uint16_t>(port));
    candidates.emplace_back(asio::ip::address_v4::any(), static_cast<uint16_t>(port));
  } else {
    boost::system::error_code ec;
    // Only a host that is not an address literal goes to the resolver, which blocks the calling
    // thread.
    auto ip = asio::ip::make_address(parts->host, ec);
    if (!ec) {
      candidates.emplace_back(ip, static_cast<uint16_t>(port));
    } else {
      asio::io_context tmp;
      tcp::resolver resolver(tmp);
      auto results = resolver.resolve(parts->host, parts->port, ec);
      if (ec) return Fail("listen tcp " + address + ": " + ErrnoText(ec));
      for (const auto& r : results) candidates.push_back(r.endpoint());
    }
  }
  std::string lastError = "no address";
  for (const auto& ep : candidates) {
    tcp::acceptor acceptor(*contexts_[0]);
    boost::system::error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6() && parts->host.empty()) {
      acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    // Lets a restarted server bind while old connections on the port are still timing out.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      // When all candidates fail, the last one's error is reported.
      lastError = "listen tcp " + address + ": bind: " + ErrnoText(ec);
      continue;
    }
    // Shutdown may run meanwhile (a signal at start-up): the acceptor is
    // published under the lock it reads it with.
    std::lock_guard lock(mu_);
    if (closing_) return Fail(kServerClosed);
    if (acceptor_) return {};  // another Listen won
    // Read back from the socket, because the configured port may have been 0.
    port_ = acceptor.local_endpoint().port();
    acceptor_.emplace(std::move(acceptor));
    return {};
  }
  return Fail(lastError);
}

// Runs on context 0, where the acceptor lives. A socket is created on the context that will serve
// it, so with 4 contexts successive sockets go to 0, 1, 2, 3 and 0 again.
Task<void> Server::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(*contexts_[0]);
  while (!closing_) {
    auto& ctx = *contexts_[next_++ % contexts_.size()];
    tcp::socket socket(ctx);
    auto [ec] = co_await acceptor_->async_accept(socket, kTuple);
    if (closing_) break;
    if (ec) {
      // The acceptor was closed, so there is nothing left to wait for.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      // Out of descriptors or similar: wait a little and try again.
      pause.expires_after(backoff);
      co_await pause.async_wait(kTuple);
      // Waits of 5, 10, 20 ms and so on, up to 1 second; the next successful accept starts over at
      // 5.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    // Sends small writes, such as the events of a stream, at once instead of holding them back to
    // merge them.
    socket.set_option(tcp::no_delay(true), ignored);
    auto peer = socket.remote_endpoint(ignored);
    auto conn = std::make_shared<Connection>(*this, std::move(socket), ClientKey(peer));
    // Registered before it starts, so that Shutdown can find it from its first step on.
    if (!Register(conn)) {
      conn->Refuse();
      continue;
    }
    asio::co_spawn(conn->executor(), Connection::Serve(conn), asio::detached);
  }
}

bool Server::Impl::Register(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu_);
  // A client not seen before starts at 0. With a cap of 2 the counts 0 and 1 pass and the third
  // connection is refused.
  int& count = perClient_[c->clientKey_];
  if (count >= options_.maxConnectionsPerClient) return false;
  ++count;
  connections_.emplace(c.get(), c);
  return true;
}

void Server::Impl::Unregister(Connection* c) {
  std::lock_guard lock(mu_);
  // Counts down only for an entry that was really there. A client's counter goes away at zero, so
  // the map does not grow with every address ever seen.
  if (connections_.erase(c) != 0) {
    auto it = perClient_.find(c->clientKey_);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
  }
  cv_.notify_all();
}

// Blocks the calling thread until Shutdown or the destructor sets closing_. It never returns
// success: kServerClosed is the normal end, and other errors come from Listen.
Result<void> Server::Impl::Serve() {
  if (auto r = Listen(); !r) return r;
  {
    std::unique_lock lock(mu_);
    if (closing_) return Fail(kServerClosed);
    if (!threadsStarted_) {
      threadsStarted_ = true;
      for (auto& ctx : contexts_) {
        threads_.emplace_back([ctx = ctx.get(), pool = &*workers_] {
          // Set before the context runs, since RunBlocking looks here for the pool from inside the
          // coroutines.
          tWorkers = pool;
          RunGuarded(*ctx);
        });
      }
    }
  }
  asio::co_spawn(*contexts_[0], AcceptLoop(), asio::detached);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closing_.load(); });
  return Fail(kServerClosed);
}

// The first caller takes the threads out under the lock and joins them without it, because an io
// thread may need mu_ in Unregister to finish. Not to be called on an io thread, which would then
// join itself.
void Server::Impl::StopThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (threadsStopped_) return;
    threadsStopped_ = true;
    threads.swap(threads_);
  }
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads) t.join();
}

// When the deadline passes first, the threads keep running and the remaining connections go on; a
// further call can wait again, and the destructor ends them.
Result<void> Server::Impl::Shutdown(Clock::time_point deadline) {
  bool listening;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    cv_.notify_all();
    listening = acceptor_.has_value();
  }
  if (listening) {
    // The accept loop uses the acceptor on context 0, so it is closed there and not from this
    // thread.
    asio::post(*contexts_[0], [this] {
      boost::system::error_code ec;
      acceptor_->close(ec);
    });
  }
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [raw, weak] : connections_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) {
    asio::post(c->executor(), [c] { c->CloseIfIdle(); });
  }
  // Gives up the references before waiting, so this thread does not keep finished connections
  // alive.
  live.clear();
  std::unique_lock lock(mu_);
  // Unregister signals cv_ each time a connection ends.
  bool done = cv_.wait_until(lock, deadline, [&] { return connections_.empty(); });
  lock.unlock();
  if (!done) return Fail(kDeadlineExceeded);
  StopThreads();
  return {};
}

// ---------------------------------------------------------------------------

Server::Server(ServerOptions options, RootHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}
Server::~Server() = default;
Result<void> Server::Listen() { return impl_->Listen(); }
uint16_t Server::port() const { return impl_->port(); }
Result<void> Server::Serve() { return impl_->Serve(); }
// The same as Serve, which listens by itself when that has not happened yet.
Result<void> Server::ListenAndServe() { return impl_->Serve(); }
Result<void> Server::Shutdown(Clock::time_point deadline) { return impl_->Shutdown(deadline); }

// ---------------------------------------------------------------------------

void Wakeup::Notify() {
  std::function<void()> waiter;
  {
    std::lock_guard lock(mu_);
    pending_ = true;
    // Copied under the lock and called after it, so the callback does not run with mu_ held.
    // Without a waiter, pending_ alone keeps the wake-up for the next Wait.
    waiter = waiter_;
  }
  if (waiter) waiter();
}

Task<bool> StreamWriter::Flush() { return conn_.Flush(res_); }
Task<WaitResult> StreamWriter::Wait(Wakeup& wakeup, Clock::duration timeout) {
  return conn_.Wait(wakeup, timeout);
}
bool StreamWriter::Closed() const { return conn_.Closed(); }

namespace {

// Runs `fn` on `pool` and resumes the caller on its own executor.
Task<void> RunOn(asio::thread_pool& pool, std::function<void()>& fn) {
  // Wraps the pool call as an Asio operation that completes with an exception_ptr, so a fault in
  // fn is thrown at the caller's co_await. fn is held by reference: it must live in a frame that
  // stays suspended until completion.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&pool, &fn](auto handler) {
        // Keeps the caller's context running while it waits on the pool.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [&fn, h = std::move(handler), work = std::move(work)]() mutable {
          std::exception_ptr fault;
          try {
            fn();
          } catch (...) {
            fault = CaptureFault();
          }
          // Fetched before h is moved into the next lambda.
          auto ex = asio::get_associated_executor(h);
          // Posted, not called, so that the coroutine goes on on its own io thread and not on the
          // worker.
          asio::post(ex, [h = std::move(h), fault]() mutable { std::move(h)(fault); });
        });
      },
      use_awaitable);
}

}  // namespace

// Taking fn by value stores it in this coroutine's frame, which keeps RunOn's reference valid
// while the worker runs it.
Task<void> RunBlocking(std::function<void()> fn) {
  asio::thread_pool* pool = tWorkers;
  if (pool == nullptr) {  // not on a server's io thread: run in place
    // In place, an exception from fn passes through as it is; from the pool it arrives as a
    // HandlerFault.
    fn();
    co_return;
  }
  co_await RunOn(*pool, fn);
}

// Waits on a timer of the caller's executor, so no thread is held meanwhile.
Task<void> SleepFor(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

class BlockingPool::Impl {
 public:
  explicit Impl(size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
// Waits for everything posted so far, queued calls included, so work given to Post is not dropped.
BlockingPool::~BlockingPool() { impl_->pool.join(); }
Task<void> BlockingPool::Run(std::function<void()> fn) { co_await RunOn(impl_->pool, fn); }
// Nothing waits for fn or hands back its exceptions, so it must deal with its own errors and own
// what it uses.
void BlockingPool::Post(std::function<void()> fn) { asio::post(impl_->pool, std::move(fn)); }

}  // namespace tidewell::http
