/*
 * Binds the server's address, accepts connections, spreads them over the io contexts and winds
 * everything down on shutdown. Serve binds through Listen, starts a thread per context, puts
 * AcceptLoop on the first context and blocks until closing_ is set. Register enters an accepted
 * connection and Unregister removes it; Shutdown waits for that registry to empty before it stops
 * the threads. mu_ guards the registry and the thread flags, and cv_ signals both closing and a
 * departing connection.
 */
#include <boost/asio.hpp>

#include "common/log.h"
#include "http/server_impl.h"
#include "http/session.h"
#include "http/tls_context.h"
#include "http/worker_hop.h"

namespace tidewell::http {

const Sentinel kServerClosed{"http: Server closed"};
const Sentinel kDeadlineExceeded{"context deadline exceeded"};

namespace {

// Runs an io context until it is stopped. The server never lets a parser
// or handler exception out of a connection; should one escape all the same
// (from inside a library's completion handler, where no coroutine can catch
// it), it is logged and the loop goes on, so one connection cannot take the
// process down.
void RunGuarded(asio::io_context& ctx) {
  // After an exception run() can be called again without a restart().
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (...) {
      log::Error("http connection fault", {{"error", CurrentExceptionText()}});
    }
  }
}

std::string ErrnoText(const boost::system::error_code& ec) { return ec.message(); }

struct HostPort {
  std::string host;
  std::string port;
};

// Cuts at the last colon and strips IPv6 brackets: "[::1]:8080" gives "::1" and "8080", ":8080" an
// empty host. An unbracketed host containing a colon, as in "::1:80", is refused as ambiguous.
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

// Succeeds at once when an acceptor exists, so Serve can follow an explicit Listen. Resolving and
// binding run without mu_, hence the second check before the acceptor is published.
Result<void> Server::Impl::Listen() {
  {
    MutexLock lock(mu_);
    if (closing_) return Fail(kServerClosed);
    if (acceptor_) return {};
  }
  const std::string& address = options_.address;
  auto parts = SplitHostPort(address);
  if (!parts) return Fail("listen tcp " + address + ": missing port in address");
  int port = -1;
  // Five digits at most keep stoi from overflowing: "99999" passes here and fails the range check.
  // An empty port or a service name leaves -1.
  if (!parts->port.empty() && parts->port.size() <= 5 &&
      parts->port.find_first_not_of("0123456789") == std::string::npos) {
    port = std::stoi(parts->port);
  }
  if (port < 0 || port > 65535) return Fail("listen tcp " + address + ": invalid port");

  std::vector<tcp::endpoint> candidates;
  if (parts->host.empty()) {
    // The IPv6 wildcard goes first because it can take IPv4 clients too; the IPv4 one is tried
    // only if that fails.
    candidates.emplace_back(asio::ip::address_v6::any(), static_cast<uint16_t>(port));
    candidates.emplace_back(asio::ip::address_v4::any(), static_cast<uint16_t>(port));
  } else {
    boost::system::error_code ec;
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
    // This option and the next must be set before bind to take effect.
    if (!ec && ep.address().is_v6() && parts->host.empty()) {
      acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      lastError = "listen tcp " + address + ": bind: " + ErrnoText(ec);
      continue;
    }
    // Shutdown may run meanwhile (a signal at start-up): the acceptor is
    // published under the lock it reads it with.
    MutexLock lock(mu_);
    // Returning here destroys the local acceptor, which closes the socket just bound.
    if (closing_) return Fail(kServerClosed);
    if (acceptor_) return {};  // another Listen won
    // For port 0 this is the port the system picked.
    port_ = acceptor.local_endpoint().port();
    acceptor_.emplace(std::move(acceptor));
    return {};
  }
  return Fail(lastError);
}

Task<void> Server::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(*contexts_[0]);
  while (!closing_) {
    // Round robin: with four contexts a next_ of 5 picks context 1. The socket is made on that
    // context, so its I/O completes there although the accept loop runs on the first.
    auto& ctx = *contexts_[next_++ % contexts_.size()];
    tcp::socket socket(ctx);
    auto [ec] = co_await acceptor_->async_accept(socket, kTuple);
    if (closing_) break;
    if (ec) {
      // Closing the acceptor in Shutdown ends a pending accept this way.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      // Out of descriptors or similar: wait a little and try again.
      pause.expires_after(backoff);
      co_await pause.async_wait(kTuple);
      // Waits 5, 10, 20 ms and so on up to 640, then 1000; a successful accept resets it.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto peer = socket.remote_endpoint(ignored);
    auto conn =
        std::make_shared<Connection>(*this, std::move(socket), ClientKey(peer),
                                     options_.tls ? options_.tls->impl().Current() : nullptr);
    if (!Register(conn)) {
      conn->Refuse();
      continue;
    }
    asio::co_spawn(conn->executor(), Connection::Serve(conn), asio::detached);
  }
}

// With a limit of 8, a client's eighth connection is taken and the ninth refused. The registry
// holds weak references, so it does not keep a connection alive.
bool Server::Impl::Register(const std::shared_ptr<Connection>& c) {
  MutexLock lock(mu_);
  int& count = perClient_[c->clientKey_];
  if (count >= options_.maxConnectionsPerClient) return false;
  ++count;
  connections_.emplace(c.get(), c);
  return true;
}

void Server::Impl::Unregister(Connection* c) {
  MutexLock lock(mu_);
  // The count drops only if the entry was there, so a refused connection or a second call changes
  // nothing. Zero counts are erased, or the map would grow with every past client.
  if (connections_.erase(c) != 0) {
    auto it = perClient_.find(c->clientKey_);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
  }
  cv_.notify_all();
}

Result<void> Server::Impl::Serve() {
  if (auto r = Listen(); !r) return r;
  {
    MutexLock lock(mu_);
    if (closing_) return Fail(kServerClosed);
    if (!threadsStarted_) {
      threadsStarted_ = true;
      for (auto& ctx : contexts_) {
        threads_.emplace_back([ctx = ctx.get(), pools = pools_.get()] {
          SetThreadPools(pools);
          RunGuarded(*ctx);
        });
      }
    }
  }
  asio::co_spawn(*contexts_[0], AcceptLoop(), asio::detached);
  MutexLock lock(mu_);
  lock.Wait(cv_, [this] { return closing_.load(); });
  return Fail(kServerClosed);
}

// Joins outside mu_, since a connection ending on an io thread may need the lock for Unregister.
// Must not run on an io thread, which would join itself.
void Server::Impl::StopThreads() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    if (threadsStopped_) return;
    threadsStopped_ = true;
    threads.swap(threads_);
  }
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads) t.join();
}

Result<void> Server::Impl::Shutdown(Clock::time_point deadline) {
  bool listening;
  {
    MutexLock lock(mu_);
    closing_ = true;
    cv_.notify_all();
    listening = acceptor_.has_value();
  }
  if (listening) {
    // An acceptor must not be used from two threads at once, so it is closed on the context
    // AcceptLoop runs on.
    asio::post(*contexts_[0], [this] {
      boost::system::error_code ec;
      acceptor_->close(ec);
    });
  }
  std::vector<std::shared_ptr<Connection>> live;
  {
    MutexLock lock(mu_);
    for (auto& [raw, weak] : connections_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) {
    asio::post(c->executor(), [c] { c->CloseIfIdle(); });
  }
  // Kept, these strong references would hold the connections alive through the wait below.
  live.clear();
  MutexLock lock(mu_);
  const bool done =
      lock.WaitUntil(cv_, deadline, [this]() REQUIRES(mu_) { return connections_.empty(); });
  // StopThreads takes mu_ itself.
  lock.Unlock();
  // After a missed deadline the io threads keep running for the connections left.
  if (!done) return Fail(kDeadlineExceeded);
  StopThreads();
  return {};
}

Server::Server(ServerOptions options, RootHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}
Server::~Server() = default;
Result<void> Server::Listen() { return impl_->Listen(); }
uint16_t Server::port() const { return impl_->port(); }
Result<void> Server::Serve() { return impl_->Serve(); }
Result<void> Server::ListenAndServe() { return impl_->Serve(); }
Result<void> Server::Shutdown(Clock::time_point deadline) { return impl_->Shutdown(deadline); }

}  // namespace tidewell::http
