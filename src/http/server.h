// The HTTP/1.1 server, plain or over TLS.
//
// One io thread per processor core runs the connections as coroutines; plain
// handlers run on a fixed-size worker pool while the connection waits for
// them. Time-outs: the whole request, header fields included, must arrive
// within readTimeout of its first byte (of the connection's start for the
// first request); the answer must be complete within writeTimeout of the end
// of the request's header fields (event streams too: the connection is closed
// then); a keep-alive connection may wait idleTimeout for its next request.
// Request lines over 8 KiB (a long method as much as a long target) get 414
// "URI Too Long", header blocks over 64 KiB (request
// line and fields together, and likewise a chunked trailer) 431. A body is
// read only once routing and the gates let the request through; bodies over
// 1 MiB (or a route's own limit) are refused with 413 before they are read.
// A request that does not parse gets 400; after any of these the connection
// is closed. No exception from parsing or from a handler leaves a
// connection.
//
// With a TlsIdentity the port speaks TLS 1.2 and 1.3: the handshake counts
// against the first request's read time-out, and a client that sends plain
// HTTP instead is answered in plain HTTP (a redirect to https:// for a GET
// of the client's pages, else a 400 that says so) and the connection closed.
//
//   http::Server server({.address = "127.0.0.1:8080"}, handler);
//   std::jthread t([&] { auto r = server.ListenAndServe(); ... });
//   ...
//   server.Shutdown(std::chrono::steady_clock::now() + 10s);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/router.h"
#include "http/tls.h"

namespace tidewell::http {

// Listen, Serve and ListenAndServe give an error for which
// err.is(kServerClosed) once Shutdown was called, from any thread.
extern const Sentinel kServerClosed;
// Shutdown gives an error for which err.is(kDeadlineExceeded) when requests
// were still running at the deadline ("context deadline exceeded").
extern const Sentinel kDeadlineExceeded;

struct ServerOptions {
  std::string address;  // "host:port" as config::NormalizeAddr gives; ":8080" is every address
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  int ioThreads = 0;      // 0: one per processor core
  int workerThreads = 0;  // 0: twice the cores, at least 4
  // Connections one peer address may hold open at once; further ones get
  // 429 and are closed at once, so one client cannot take every descriptor.
  int maxConnectionsPerClient = 256;
  // HTTPS with this certificate; null serves plain HTTP.
  std::shared_ptr<TlsIdentity> tls;
};

// The root handler a server is given: the router with its middleware.
using RootHandler = std::shared_ptr<const Router>;

class Server {
 public:
  Server(ServerOptions options, RootHandler handler);
  // Stops the io threads, then every blocking pool it ran work on (the
  // worker pool and each BlockingPool's threads): handlers and pool tasks
  // abandoned by a Shutdown that passed its deadline are waited for here,
  // queued ones are dropped, before the io contexts go. A thread
  // blocked in Serve must have returned (call Shutdown first).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; fails on a bad address or one in use.
  Result<void> Listen();
  // The bound port (after Listen), useful when the address asked for port 0.
  uint16_t port() const;
  // Serves until Shutdown; then gives kServerClosed. Listens first if needed.
  Result<void> Serve();
  // Listen and Serve.
  Result<void> ListenAndServe();

  // Stops accepting, closes idle connections, lets requests in flight finish
  // and closes their connections afterwards. Returns once every connection is
  // gone, or gives kDeadlineExceeded at `deadline`; requests still running
  // then are abandoned.
  Result<void> Shutdown(std::chrono::steady_clock::time_point deadline);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::http
