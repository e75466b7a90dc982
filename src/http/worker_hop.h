// The hop from an io thread to a pool of blocking threads and back, and the
// pools a server owns for it.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/mutex.h"
#include "http/stream.h"

namespace tidewell::http {

// Every blocking pool of one server: the worker pool of plain handlers and
// the threads of each BlockingPool its handlers ran work on, made at the
// first such run. Join stops them all: queued tasks are dropped, running
// ones finish. The server joins them before its io contexts go, so no task
// outlives the contexts it answers through.
class ServerPools {
 public:
  explicit ServerPools(size_t workers);
  ~ServerPools();
  ServerPools(const ServerPools&) = delete;
  ServerPools& operator=(const ServerPools&) = delete;

  boost::asio::thread_pool& workers() { return workers_; }
  // The threads of `kind` in this server, made at the first call; null once
  // Join has begun.
  boost::asio::thread_pool* For(const BlockingPool& kind);
  // Stops every pool and waits for the tasks that are running.
  void Join();

 private:
  boost::asio::thread_pool workers_;
  Mutex mu_;
  bool joined_ GUARDED_BY(mu_) = false;
  std::unordered_map<uint64_t, std::unique_ptr<boost::asio::thread_pool>> kinds_ GUARDED_BY(mu_);
};

// Names the pools that RunBlocking and BlockingPool::Run use on the calling
// io thread.
void SetThreadPools(ServerPools* pools);

}  // namespace tidewell::http
