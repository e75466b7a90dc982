// A data directory with a migrated database, a fake rsync on PATH and an
// engine over them, plus helpers to arrange rows and read a run's events.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "models/job.h"
#include "models/machine.h"
#include "models/syncpair.h"
#include "support/data_dir.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/ok_value.h"
#include "support/scratch_dir.h"
#include "syncengine/engine.h"

namespace tidewell::syncengine::testing {

using namespace std::chrono_literals;
using tidewell::testing::Eventually;
using tidewell::testing::FakeRsync;
using tidewell::testing::LogCapture;
using tidewell::testing::ReadFile;
using tidewell::testing::ScratchDir;

// A TCP port on 127.0.0.1 that refuses connections (bound, not listening)
// or accepts them (listening), held for the life of the object.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(listen(fd_, 16), 0);
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPort() { close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Every event of the subscription until it ends (fails the test when it
// does not end within the deadline).
inline std::vector<Event> EventsUntilClosed(Subscription& sub) {
  std::vector<Event> out;
  bool closed = Eventually([&] {
    Event ev;
    for (;;) {
      switch (sub.TryPop(ev)) {
        case PopStatus::kEvent:
          out.push_back(ev);
          continue;
        case PopStatus::kClosed:
          return true;
        case PopStatus::kEmpty:
          return false;
      }
    }
  });
  EXPECT_TRUE(closed) << "subscription did not end";
  return out;
}

// The next event (fails the test when none comes within the deadline).
inline Event NextEvent(Subscription& sub) {
  Event ev;
  bool got = Eventually([&] { return sub.TryPop(ev) == PopStatus::kEvent; });
  EXPECT_TRUE(got) << "no event";
  return ev;
}

inline std::vector<std::string> StatusValues(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.Type == "status") out.push_back(e.Value);
  }
  return out;
}

// Runs a job on a thread of its own, with `shutdown` as the caller's stop
// token. Join gives its result; a run still going at destruction is stopped.
class BackgroundRun {
 public:
  BackgroundRun(Engine& engine, int64_t job, int64_t pair)
      : thread_([this, &engine, job, pair] {
          result_ = engine.Run(shutdown.get_token(), job, pair);
        }) {}
  ~BackgroundRun() {
    if (thread_.joinable()) {
      shutdown.request_stop();
      thread_.join();
    }
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  Result<void> Join() {
    thread_.join();
    return result_;
  }

  std::stop_source shutdown;

 private:
  Result<void> result_;
  std::thread thread_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.DataDir = data_ / "data dir";
    cfg_.Addr = ":0";
    auto opened = tidewell::testing::OpenDataDir(cfg_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    engine_ = std::make_unique<Engine>(*db_, cfg_);
  }

  Engine& engine() { return *engine_; }
  db::DB& db() { return *db_; }
  const config::Config& cfg() const { return cfg_; }

  int64_t AddMachine(models::Machine m) {
    return tidewell::testing::OkValue(models::MachineRepository(*db_).Create(m));
  }

  int64_t AddPair(models::SyncPair p) {
    if (p.Name.empty()) p.Name = "pair";
    return tidewell::testing::OkValue(models::SyncPairRepository(*db_).Create(p));
  }

  int64_t LocalPair(const std::string& flags = "-aP") {
    models::SyncPair p;
    p.SourcePath = data_ / "src/";
    p.DestPath = data_ / "dst";
    p.RsyncFlags = flags;
    return AddPair(p);
  }

  int64_t NewJob(int64_t pairId) {
    return tidewell::testing::OkValue(engine_->CreateJob(pairId, "manual"));
  }

  models::Job GetJob(int64_t id) {
    return tidewell::testing::OkValue(models::JobRepository(*db_).GetByID(id));
  }

  std::string LogPath(int64_t jobId) const {
    return cfg_.LogsDir() + "/" + std::to_string(jobId) + ".log";
  }

  ScratchDir data_{"tw-engine-"};
  LogCapture logs_;
  FakeRsync fake_;
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tidewell::syncengine::testing
