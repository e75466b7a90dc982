// The job and event-stream endpoints over real sockets: a scratch data
// directory with a migrated SQLite file, the real engine with the fake rsync
// first on PATH, and a valid token cookie.
//
// JobsTest serves the real front door (api::NewServer). JobRoutesTest
// mounts the job and stream groups the way NewServer does, but keeps handles
// on them for what a test must see or set: the runs still going, a short
// keep-alive interval and the request log.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth_gate.h"
#include "api/handlers_jobs.h"
#include "api/handlers_sse.h"
#include "api/router.h"
#include "auth/jwt.h"
#include "models/job.h"
#include "models/syncpair.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/ok_value.h"
#include "syncengine/engine.h"
#include "unit/api/server_fixture.h"

namespace tidewell::testing::jobs {

using namespace std::chrono_literals;

class JobsTestBase : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenData("jobs-test-secret"));
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
    StartServer();
    LogIn();
  }

  void TearDown() override {
    // Runs still going are stopped, and runs that start late end at once,
    // so the handlers can wait for them.
    fake_.SetScenario("");
    for (const auto& [job, pair] : unfinished()) engine_->Cancel(job, pair, true);
    server_.reset();
    StopServer();
    engine_.reset();
    db_.reset();
  }

  // Builds the handler and starts server_ on it.
  virtual void StartServer() = 0;
  // Drops what StartServer made beside server_ (after server_ is gone).
  virtual void StopServer() = 0;

  // The request head of an authenticated GET, for stream clients.
  std::string GetRequest(std::string_view target) const {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nCookie: " + cookie_ +
           "\r\n\r\n";
  }

  // A local sync pair (both sides on the server).
  int64_t AddPair(std::string name = "pair") {
    models::SyncPair p;
    p.Name = std::move(name);
    p.SourcePath = dir_ + "/src/";
    p.DestPath = dir_ + "/dst";
    return OkValue(models::SyncPairRepository(*db_).Create(p));
  }

  // Starts a manual run of the pair through the API and gives the new job's id.
  int64_t StartRun(int64_t pair) {
    return CreateOk("/api/sync-pairs/" + std::to_string(pair) + "/run", Json::object());
  }

  models::Job GetJob(int64_t id) { return OkValue(models::JobRepository(*db_).GetByID(id)); }

  bool Final(int64_t jobId) {
    const std::string s = GetJob(jobId).Status;
    return s == "success" || s == "failed" || s == "cancelled";
  }

  // Waits until the job is in a final status and the engine has let go of
  // its pair.
  bool WaitEnded(int64_t jobId) {
    const int64_t pair = GetJob(jobId).SyncPairID;
    return Eventually([&] { return Final(jobId) && !engine_->queue().IsRunning(pair); });
  }

  // (job, pair) of every job whose status is not final.
  std::vector<std::pair<int64_t, int64_t>> unfinished() {
    std::vector<std::pair<int64_t, int64_t>> out;
    auto conn = db_->Acquire();
    if (!conn) return out;
    auto stmt = conn->Prepare(
        "SELECT id, sync_pair_id FROM jobs WHERE status IN ('queued', 'waking_up', 'running')");
    if (!stmt) return out;
    while (true) {
      auto row = stmt->Step();
      if (!row || !*row) break;
      out.emplace_back(stmt->Int(0), stmt->Int(1));
    }
    return out;
  }

  FakeRsync fake_;
  std::unique_ptr<syncengine::Engine> engine_;
};

class JobsTest : public JobsTestBase {
 protected:
  void StartServer() override {
    api_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, *engine_));
    server_ = std::make_unique<TestServer>(api_->Handler(), http::ServerOptions{});
  }
  void StopServer() override { api_.reset(); }

  std::unique_ptr<api::Server> api_;
};

class JobRoutesTest : public JobsTestBase {
 protected:
  static constexpr auto kShortKeepAlive = std::chrono::milliseconds(40);

  void StartServer() override {
    requestLogPath_ = dir_ + "/requests.log";
    requestLog_ = ::open(requestLogPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(requestLog_, 0);
    auto root = std::make_shared<http::Router>();
    api::InstallMiddleware(*root, requestLog_);
    http::Router& apiTree = root->Route("/api");
    http::Router& jobs = apiTree.Route("/jobs");
    http::Router& pairs = apiTree.Route("/sync-pairs");
    const http::Gate gate = api::RequireAuth(
        std::make_shared<const auth::JWTManager>(cfg_.Auth.JWTSecret, cfg_.Auth.JWTExpiryH));
    jobs.Use(gate);
    pairs.Use(gate);
    jobs_ = std::make_shared<api::JobHandler>(*db_, engine_.get(), cfg_.LogsDir());
    jobs_->Register(jobs, pairs);
    std::make_shared<api::SSEHandler>(engine_.get(), kShortKeepAlive)->Register(jobs);
    server_ = std::make_unique<TestServer>(std::move(root), http::ServerOptions{});
  }
  void StopServer() override {
    jobs_.reset();
    ::close(requestLog_);
  }

  // Request log lines written so far.
  std::vector<std::string> RequestLogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(requestLogPath_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::shared_ptr<api::JobHandler> jobs_;
  std::string requestLogPath_;
  int requestLog_ = -1;
};

}  // namespace tidewell::testing::jobs
