// The job and event-stream endpoints over real sockets: a scratch data
// directory with a migrated SQLite file, the real engine with a fake rsync
// first on PATH, and a valid token cookie.
//
// JobsTest serves the real front door (api::NewServer). JobRoutesTest
// mounts the job and stream groups the way NewServer does, but keeps handles
// on them for what a test must see or set: the runs still going, a short
// keep-alive interval and the request log.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/auth_gate.h"
#include "api/handlers_jobs.h"
#include "api/handlers_sse.h"
#include "api/router.h"
#include "auth/jwt.h"
#include "common/json.h"
#include "common/log.h"
#include "config/config.h"
#include "db/db.h"
#include "models/job.h"
#include "models/syncpair.h"
#include "syncengine/engine.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::testing::jobs {

using namespace std::chrono_literals;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Polls `done` until it holds or a generous deadline passes.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A stand-in for rsync at <dir>/rsync that runs the scenario <dir>/scenario.sh
// (bash) with these helpers:
//   out TEXT / err TEXT   one write of TEXT (printf %b escapes) to stdout / stderr
//   wait_for NAME         returns once the test called Release(NAME)
class FakeRsync {
 public:
  explicit FakeRsync(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    WriteWholeFile(dir_ + "/rsync",
                   "#!/bin/bash\n"
                   "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                   "out() { env printf '%b' \"$1\"; }\n"
                   "err() { env printf '%b' \"$1\" >&2; }\n"
                   "wait_for() { while [ ! -e \"$here/$1\" ]; do sleep 0.005; done; }\n"
                   ". \"$here/scenario.sh\"\n");
    ::chmod((dir_ + "/rsync").c_str(), 0755);
    SetScenario("");
  }

  void SetScenario(std::string_view script) const { WriteWholeFile(dir_ + "/scenario.sh", script); }
  void Release(std::string_view name) const { WriteWholeFile(dir_ + "/" + std::string(name), ""); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// One answer, with its body parsed when it is JSON (null otherwise).
struct Answer {
  RawResponse raw;
  Json json;

  int status() const { return raw.status; }
  std::string header(std::string_view name) const { return raw.Header(name).value_or(""); }
};

// The error body of the JSON and plain error answers, with its line feed.
inline std::string ErrorText(std::string_view message) {
  return Json{{"error", message}}.dump() + "\n";
}

class JobsTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tidewell-jobs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fake_.emplace(dir_ + "/bin");
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (fake_->dir() + ":" + oldPath_).c_str(), 1);

    cfg_.DataDir = dir_ + "/data";
    cfg_.Addr = "127.0.0.1:0";
    cfg_.Auth.JWTSecret = "jobs-test-secret";
    ASSERT_TRUE(cfg_.EnsureDirs());
    auto opened = db::DB::Open(cfg_.DBPath());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    auto migrated = db_->RunMigrations();
    ASSERT_TRUE(migrated) << migrated.error().message();
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
    StartServer();
    auto token = auth::SharedJWTManager()->Generate(1, "admin", "admin");
    ASSERT_TRUE(token) << token.error().message();
    cookie_ = "tw_token=" + token->token;
  }

  void TearDown() override {
    // Runs still going are stopped, and runs that start late end at once,
    // so the handlers can wait for them.
    fake_->SetScenario("");
    for (const auto& [job, pair] : unfinished()) engine_->Cancel(job, pair, true);
    server_.reset();
    StopServer();
    engine_.reset();
    db_.reset();
    ::setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Builds the handler and starts server_ on it.
  virtual void StartServer() = 0;
  // Drops what StartServer made beside server_ (after server_ is gone).
  virtual void StopServer() = 0;

  HeaderList AuthHeaders() const { return {{"Cookie", cookie_}}; }

  // One authenticated request on a fresh connection.
  Answer Call(std::string_view method, std::string_view target, std::string_view body = {},
              HeaderList extra = {}) {
    HeaderList headers = AuthHeaders();
    for (auto& h : extra) headers.push_back(std::move(h));
    auto raw = Fetch(server_->port(), method, target, std::move(headers), body);
    EXPECT_TRUE(raw.has_value()) << method << " " << target << ": no answer";
    Answer a;
    if (!raw) return a;
    a.raw = std::move(*raw);
    a.json = Json::parse(a.raw.body, nullptr, /*allow_exceptions=*/false);
    if (a.json.is_discarded()) a.json = nullptr;
    return a;
  }

  // The request head of an authenticated GET, for stream clients.
  std::string GetRequest(std::string_view target) const {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nCookie: " + cookie_ +
           "\r\n\r\n";
  }

  void Sql(const std::string& statement) {
    auto r = db::Exec(*db_, statement);
    ASSERT_TRUE(r) << statement << ": " << r.error().message();
  }

  // A local sync pair (both sides on the server).
  int64_t AddPair(std::string name = "pair") {
    models::SyncPair p;
    p.Name = std::move(name);
    p.SourcePath = dir_ + "/src/";
    p.DestPath = dir_ + "/dst";
    auto id = models::SyncPairRepository(*db_).Create(p);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  models::Job GetJob(int64_t id) {
    auto job = models::JobRepository(*db_).GetByID(id);
    EXPECT_TRUE(job) << job.error().message();
    return job.value_or(models::Job{});
  }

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

  std::string dir_;
  std::string oldPath_;
  std::optional<FakeRsync> fake_;
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<syncengine::Engine> engine_;
  std::unique_ptr<TestServer> server_;
  std::string cookie_;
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
    auth::InitJWTManager(cfg_.Auth.JWTSecret, cfg_.Auth.JWTExpiryH);
    auto root = std::make_shared<http::Router>();
    api::InstallMiddleware(*root, requestLog_);
    http::Router& apiTree = root->Route("/api");
    http::Router& jobs = apiTree.Route("/jobs");
    http::Router& pairs = apiTree.Route("/sync-pairs");
    jobs.Use(api::RequireAuth);
    pairs.Use(api::RequireAuth);
    jobs_ = std::make_shared<api::JobHandler>(*db_, engine_.get());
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
    std::istringstream in(ReadWholeFile(requestLogPath_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::shared_ptr<api::JobHandler> jobs_;
  std::string requestLogPath_;
  int requestLog_ = -1;
};

}  // namespace tidewell::testing::jobs
