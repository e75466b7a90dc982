// The hop from an io thread to a pool of blocking threads and back.
#pragma once

#include <boost/asio/thread_pool.hpp>

namespace tidewell::http {

// Names the worker pool that RunBlocking uses on the calling io thread.
void SetThreadWorkers(boost::asio::thread_pool* pool);

}  // namespace tidewell::http
