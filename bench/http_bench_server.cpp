// The real front door (api::NewServer) over a scratch database, for the HTTP
// benchmarks. Usage: http_bench_server <port> <data dir> <token file>
// Writes a valid tw_token cookie value to <token file> once listening and
// serves until SIGINT or SIGTERM. The request log goes to standard output.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "api/router.h"
#include "auth/jwt.h"
#include "config/config.h"
#include "db/db.h"
#include "http/server.h"

int main(int argc, char** argv) {
  using namespace tidewell;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <port> <data dir> <token file>\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  config::Config cfg;
  cfg.DataDir = argv[2];
  cfg.Auth.JWTSecret = "bench-secret";
  if (auto r = cfg.EnsureDirs(); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  auto db = db::DB::Open(cfg.DBPath());
  if (!db || !(*db)->RunMigrations()) {
    std::fprintf(stderr, "database failed\n");
    return 1;
  }
  api::Server front = api::NewServer(cfg, **db, nullptr);
  http::Server server({.address = std::string("127.0.0.1:") + argv[1]}, front.Handler());
  if (auto r = server.Listen(); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::thread serving([&] { (void)server.Serve(); });
  std::ofstream(argv[3]) << auth::JWTManager(cfg.Auth.JWTSecret, cfg.Auth.JWTExpiryH)
                                .Generate(1, "admin", "admin")
                                ->token;
  int sig = 0;
  sigwait(&signals, &sig);
  (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  serving.join();
  return 0;
}
