// Responses sent piece by piece (Server-Sent Events) and the coroutine
// helpers their handlers use. Only stream handlers include this header; it
// brings in Asio's awaitable.
//
// A stream handler runs on the connection's io thread and must never block:
// it waits with co_await. A typical event stream:
//
//   http::Task<void> Stream(http::Request& req, http::StreamWriter& out) {
//     out.response().headers().Set("Content-Type", "text/event-stream");
//     co_await out.Flush();                         // status and headers now
//     auto wake = std::make_shared<http::Wakeup>();
//     queue.SetNotify([wake] { wake->Notify(); });  // from any thread
//     for (;;) {
//       while (auto ev = queue.TryPop()) { out.response().Write(Frame(*ev)); }
//       if (!co_await out.Flush()) co_return;       // client gone
//       switch (co_await out.Wait(*wake, 30s)) { ... }
//     }
//   }
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tidewell::http {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// A wake-up signal that any thread may raise and one coroutine waits for. A
// Notify that comes while nobody waits is kept until the next Wait.
class Wakeup {
 public:
  // Thread-safe; never blocks.
  void Notify();

 private:
  friend class Connection;
  Mutex mu_;
  bool pending_ GUARDED_BY(mu_) = false;
  std::function<void()> waiter_ GUARDED_BY(mu_);  // wakes the waiting coroutine
};

class StreamConnection;  // the server's side of a stream; see server.cpp

enum class WaitResult {
  kWoken,    // Notify was called
  kTimeout,  // the time passed without a wake-up
  kClosed,   // the client went away or the connection ended (write time-out)
};

class StreamWriter {
 public:
  StreamWriter(Response& res, StreamConnection& conn) : res_(res), conn_(conn) {}

  Response& response() { return res_; }

  // Sends the status and header fields (at the first call) and everything
  // written to response() since the last flush. Gives false once the
  // connection failed or the client went away; later writes are dropped.
  Task<bool> Flush();

  // Waits for whichever comes first: `wakeup` raised, `timeout` passed, the
  // client gone.
  Task<WaitResult> Wait(Wakeup& wakeup, std::chrono::steady_clock::duration timeout);

  // True once the client went away or the connection failed.
  bool Closed() const;

 private:
  Response& res_;
  StreamConnection& conn_;
};

// A handler that streams. It runs inline on the io thread.
using StreamHandler = std::function<Task<void>(Request&, StreamWriter&)>;

struct StreamRoute {
  StreamHandler handler;
};

// Registers a streaming GET route.
inline void GetStream(Router& router, std::string_view pattern, StreamHandler handler) {
  router.HandleStream("GET", pattern, std::make_shared<const StreamRoute>(std::move(handler)));
}

// A handler that waits with co_await instead of blocking (a separate pool,
// a timer). It runs on the io thread and answers like a plain handler.
using AsyncHandler = std::function<Task<void>(Request&, Response&)>;

struct AsyncRoute {
  AsyncHandler handler;
};

inline void PostAsync(Router& router, std::string_view pattern, AsyncHandler handler) {
  router.HandleAsync("POST", pattern, std::make_shared<const AsyncRoute>(std::move(handler)));
}

// Waits `d` without holding a thread.
Task<void> SleepFor(std::chrono::steady_clock::duration d);

// A kind of expensive work (password checks) that runs on a few threads of
// its own, so that a flood of it queues there instead of taking the threads
// every other handler needs. This value only describes the pool: each server
// makes the threads when its io threads first run work of this kind, owns
// them, and stops them before its io contexts go (queued work is dropped
// then), so work never outlives the server it answers through, however long
// the handlers holding this value live. Thread-safe.
class BlockingPool {
 public:
  // `warmUp` runs once, before the first task of this kind finishes and
  // before any other starts (work that one kind of task would otherwise pay
  // for alone, such as making a dummy password hash).
  explicit BlockingPool(size_t threads, std::function<void()> warmUp = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `fn` on this pool's threads in the server whose io thread calls
  // and resumes the caller on its own executor; an exception from `fn` is
  // rethrown in the caller. Off a server's io thread `fn` runs in place.
  Task<void> Run(std::function<void()> fn) const;

  uint64_t id() const { return id_; }
  size_t threads() const { return threads_; }

 private:
  uint64_t id_;
  size_t threads_;
  std::function<void()> warmUp_;
  mutable std::once_flag warmed_;
};

// Runs `fn` on the worker pool and resumes the caller on its io thread when
// it returns; an exception from `fn` is rethrown in the caller.
Task<void> RunBlocking(std::function<void()> fn);

}  // namespace tidewell::http
