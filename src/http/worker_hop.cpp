#include "http/worker_hop.h"

#include <boost/asio.hpp>
#include <exception>

#include "http/internal.h"
#include "http/stream.h"

namespace tidewell::http {
namespace {

namespace asio = boost::asio;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The worker pool of the server whose io thread this is.
thread_local asio::thread_pool* tWorkers = nullptr;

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

Task<void> RunBlocking(std::function<void()> fn) {
  asio::thread_pool* pool = tWorkers;
  if (pool == nullptr) {  // not on a server's io thread: run in place
    fn();
    co_return;
  }
  co_await RunOn(*pool, fn);
}

Task<void> SleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

class BlockingPool::Impl {
 public:
  explicit Impl(size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
BlockingPool::~BlockingPool() { impl_->pool.join(); }
Task<void> BlockingPool::Run(std::function<void()> fn) { co_await RunOn(impl_->pool, fn); }
void BlockingPool::Post(std::function<void()> fn) { asio::post(impl_->pool, std::move(fn)); }

void SetThreadWorkers(asio::thread_pool* pool) { tWorkers = pool; }

}  // namespace tidewell::http
