#include "http/worker_hop.h"

#include <atomic>
#include <boost/asio.hpp>
#include <exception>
#include <vector>

#include "http/internal.h"
#include "http/stream.h"

namespace tidewell::http {
namespace {

namespace asio = boost::asio;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The pools of the server whose io thread this is.
thread_local ServerPools* tPools = nullptr;

std::atomic<uint64_t> gNextPoolId{1};

std::exception_ptr CaptureFault() {
  return std::make_exception_ptr(HandlerFault(CurrentExceptionText(), CurrentStack()));
}

// Runs `fn` on `pool` and resumes the caller on its own executor.
Task<void> RunOn(asio::thread_pool& pool, std::function<void()>& fn) {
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
          auto ex = asio::get_associated_executor(h);
          // The fault moves on with the handler: the worker keeps no
          // reference to it once the io thread may be reading it.
          asio::post(ex, [h = std::move(h), fault = std::move(fault)]() mutable {
            std::move(h)(std::move(fault));
          });
        });
      },
      use_awaitable);
}

}  // namespace

ServerPools::ServerPools(size_t workers) : workers_(workers) {}

ServerPools::~ServerPools() { Join(); }

asio::thread_pool* ServerPools::For(const BlockingPool& kind) {
  MutexLock lock(mu_);
  if (joined_) return nullptr;
  auto& pool = kinds_[kind.id()];
  if (!pool) pool = std::make_unique<asio::thread_pool>(kind.threads());
  return pool.get();
}

void ServerPools::Join() {
  std::vector<asio::thread_pool*> pools{&workers_};
  {
    MutexLock lock(mu_);
    joined_ = true;
    for (auto& [id, pool] : kinds_) pools.push_back(pool.get());
  }
  for (auto* pool : pools) pool->stop();
  for (auto* pool : pools) pool->join();
}

Task<void> RunBlocking(std::function<void()> fn) {
  if (tPools == nullptr) {  // not on a server's io thread: run in place
    fn();
    co_return;
  }
  co_await RunOn(tPools->workers(), fn);
}

Task<void> SleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

BlockingPool::BlockingPool(size_t threads, std::function<void()> warmUp)
    : id_(gNextPoolId.fetch_add(1)), threads_(threads), warmUp_(std::move(warmUp)) {}

Task<void> BlockingPool::Run(std::function<void()> fn) const {
  std::function<void()> task = [this, &fn] {
    if (warmUp_) std::call_once(warmed_, warmUp_);
    fn();
  };
  asio::thread_pool* pool = tPools != nullptr ? tPools->For(*this) : nullptr;
  if (pool == nullptr) {  // not on a serving io thread: run in place
    task();
    co_return;
  }
  co_await RunOn(*pool, task);
}

void SetThreadPools(ServerPools* pools) { tPools = pools; }

}  // namespace tidewell::http
