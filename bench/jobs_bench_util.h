// The real front door (api::NewServer) in process over a scratch data
// directory, with the real engine, for the job endpoint benchmarks; plus
// process figures (resident memory, threads) and percentiles.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/router.h"
#include "auth/jwt.h"
#include "bench_util.h"
#include "common/log.h"
#include "config/config.h"
#include "db/db.h"
#include "http/server.h"
#include "models/syncpair.h"
#include "syncengine/engine.h"

namespace tidewell::bench {

// Threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// Raises the open-file limit to its hard maximum.
inline void RaiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The value below which `share` of the samples lie (nearest rank).
inline double Percentile(std::vector<double> samples, double share) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(share * static_cast<double>(samples.size()));
  return samples[std::min(rank, samples.size() - 1)];
}

// Standard output (the request log) goes to /dev/null while it lives;
// Print writes to the real standard output.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

  void Print(const std::string& text) const { (void)!::write(saved_, text.data(), text.size()); }

 private:
  int saved_;
};

// A data directory, the database, the engine and the real front door on
// 127.0.0.1 with an ephemeral port; the structured log goes to a file.
class BenchServer {
 public:
  explicit BenchServer(const std::string& parent) : dir_(parent) {
    cfg_.DataDir = dir_.path() + "/data";
    cfg_.Addr = "127.0.0.1:0";
    cfg_.Auth.JWTSecret = "bench-secret";
    logFd_ = ::open((dir_.path() + "/structured.log").c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log::SetOutputFd(logFd_);
    db_ = OpenDataDirOrDie(cfg_);
    engine_ = std::make_unique<syncengine::Engine>(*db_, cfg_);
    front_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, *engine_));
    server_ = std::make_unique<http::Server>(http::ServerOptions{.address = "127.0.0.1:0"},
                                             front_->Handler());
    if (auto r = server_->Listen(); !r) Die(r.error().message());
    serving_ = std::thread([this] { (void)server_->Serve(); });
    WaitServing();
    cookie_ = "tw_token=" + auth::JWTManager(cfg_.Auth.JWTSecret, cfg_.Auth.JWTExpiryH)
                                .Generate(1, "admin", "admin")
                                ->token;
  }

  ~BenchServer() {
    (void)server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    serving_.join();
    server_.reset();
    front_.reset();
    engine_.reset();
    db_.reset();
    log::SetOutputFd(STDERR_FILENO);
    ::close(logFd_);
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // A local sync pair.
  int64_t AddPair() {
    models::SyncPair p;
    p.Name = "bench";
    p.SourcePath = dir_.path() + "/src/";
    p.DestPath = dir_.path() + "/dst";
    auto id = models::SyncPairRepository(*db_).Create(p);
    if (!id) Die(id.error().message());
    return *id;
  }

  // Lines of the structured log holding `text`.
  int LogLinesWith(const std::string& text) const {
    std::ifstream in(dir_.path() + "/structured.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  const std::string& dir() const { return dir_.path(); }
  uint16_t port() const { return server_->port(); }
  const std::string& cookie() const { return cookie_; }
  db::DB& db() { return *db_; }
  syncengine::Engine& engine() { return *engine_; }

 private:
  // Returns once GET /health is answered, so the server's threads all run.
  void WaitServing() const {
    for (int attempt = 0; attempt < 500; ++attempt) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(server_->port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::string req = "GET /health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
      char reply[256];
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) > 0 &&
                ::recv(fd, reply, sizeof reply, 0) > 0;
      ::close(fd);
      if (ok) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Die("server did not answer");
  }

  ScratchDir dir_;
  config::Config cfg_;
  int logFd_ = -1;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<syncengine::Engine> engine_;
  std::unique_ptr<api::Server> front_;
  std::unique_ptr<http::Server> server_;
  std::thread serving_;
  std::string cookie_;
};

}  // namespace tidewell::bench
