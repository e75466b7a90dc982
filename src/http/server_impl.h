// The server's shared state: options, the router, the io contexts and their
// threads, the blocking pools, the acceptor and the live connections. Only the
// listener and the connection sessions see it.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "http/server.h"
#include "http/stream.h"
#include "http/worker_hop.h"

namespace tidewell::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

class Connection;

class Server::Impl {
 public:
  Impl(ServerOptions options, RootHandler root)
      : options_(std::move(options)), root_(std::move(root)) {
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int io = options_.ioThreads > 0 ? options_.ioThreads : cores;
    int workers = options_.workerThreads > 0 ? options_.workerThreads : std::max(4, 2 * cores);
    pools_ = std::make_unique<ServerPools>(static_cast<size_t>(workers));
    for (int i = 0; i < io; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>());
      guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
    }
  }

  ~Impl() {
    {
      MutexLock lock(mu_);
      closing_ = true;
      cv_.notify_all();
    }
    StopThreads();
    // Tasks still queued or running hold handlers (and work) of the io
    // contexts: every pool is stopped, joined and gone while the contexts
    // they point into still exist.
    pools_->Join();
    pools_.reset();
    for (auto& g : guards_) g.reset();
  }

  Result<void> Listen();
  uint16_t port() const { return port_.load(); }
  Result<void> Serve();
  Result<void> Shutdown(Clock::time_point deadline);

  const ServerOptions& options() const { return options_; }
  const Router& root() const { return *root_; }
  bool closing() const { return closing_; }
  ServerPools& pools() { return *pools_; }

  // Registers a new connection unless its client holds the most it may
  // already; false then.
  bool Register(const std::shared_ptr<Connection>& c);
  void Unregister(Connection* c);

 private:
  Task<void> AcceptLoop();
  void StopThreads();

  ServerOptions options_;
  RootHandler root_;
  std::unique_ptr<ServerPools> pools_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
  // Made under mu_ by Listen and read under it by Shutdown; once made, used
  // only on the first io thread (the accept loop and its closing).
  std::optional<tcp::acceptor> acceptor_;
  std::atomic<uint16_t> port_{0};
  size_t next_ = 0;

  std::atomic<bool> closing_{false};
  Mutex mu_;
  std::condition_variable cv_;  // signals closing_ and connections_ changes
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_ GUARDED_BY(mu_);
  std::unordered_map<std::string, int> perClient_ GUARDED_BY(mu_);
  bool threadsStarted_ GUARDED_BY(mu_) = false;
  bool threadsStopped_ GUARDED_BY(mu_) = false;
};

}  // namespace tidewell::http
