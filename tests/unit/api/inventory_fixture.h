// The real server (api::NewServer) on 127.0.0.1 over a scratch data
// directory and a migrated SQLite file, with a valid token cookie, for the
// inventory endpoint tests.
#pragma once

#include <memory>

#include "api/router.h"
#include "syncengine/engine.h"
#include "unit/api/server_fixture.h"

namespace tidewell::testing {

class InventoryTest : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenData("inventory-test-secret"));
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
    api_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, *engine_));
    server_ = std::make_unique<TestServer>(api_->Handler(), http::ServerOptions{});
    LogIn();
  }

  void TearDown() override {
    server_.reset();
    api_.reset();
    engine_.reset();
    db_.reset();
  }

  std::unique_ptr<syncengine::Engine> engine_;
  std::unique_ptr<api::Server> api_;
};

}  // namespace tidewell::testing
