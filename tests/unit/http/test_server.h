// Runs an http::Server with a given router on 127.0.0.1 and an ephemeral
// port for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "http/server.h"

namespace tidewell::testing {

// Binds an http::Server in the constructor and runs its Serve on a second thread, so a test can
// use port() as soon as construction ends. The destructor asks for Shutdown, joins the thread and
// only then reads served_, which the thread writes; without that order the read would race with
// the write.
class TestServer {
 public:
  explicit TestServer(http::Router router, http::ServerOptions options = {})
      : TestServer(std::make_shared<const http::Router>(std::move(router)), std::move(options)) {}

  TestServer(http::RootHandler root, http::ServerOptions options) {
    options.address = "127.0.0.1:0";
    if (options.ioThreads == 0) options.ioThreads = 2;
    if (options.workerThreads == 0) options.workerThreads = 4;
    server_ = std::make_unique<http::Server>(std::move(options), std::move(root));
    auto listened = server_->Listen();
    EXPECT_TRUE(listened.has_value()) << listened.error().message();
    thread_ = std::thread([this] { served_ = server_->Serve(); });
  }

  ~TestServer() {
    auto r = server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(r.has_value()) << r.error().message();
    thread_.join();
    // Serve has to end with an error even after an orderly stop: kServerClosed is its normal
    // result here.
    EXPECT_FALSE(served_.has_value());
    if (!served_) {
      EXPECT_TRUE(served_.error().is(http::kServerClosed));
    }
  }

  uint16_t port() const { return server_->port(); }
  http::Server& server() { return *server_; }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  Result<void> served_ = Fail("not served");
};

}  // namespace tidewell::testing
