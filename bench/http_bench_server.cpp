// The real front door (api::NewServer) over a scratch database, for the HTTP
// benchmarks. Usage: http_bench_server <port> <data dir> <token file> [tls dir]
// Writes a valid tw_token cookie value to <token file> once listening and
// serves until SIGINT or SIGTERM. The request log goes to standard output.
// With <tls dir> it serves HTTPS with the self-signed certificate kept there
// (cert.pem and key.pem, made when missing), as http.tls: auto does.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "api/router.h"
#include "auth/jwt.h"
#include "config/config.h"
#include "db/db.h"
#include "http/self_signed.h"
#include "http/server.h"
#include "http/tls.h"

int main(int argc, char** argv) {
  using namespace tidewell;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <port> <data dir> <token file> [tls dir]\n", argv[0]);
    return 2;
  }
  std::shared_ptr<http::TlsIdentity> tls;
  if (argc == 5) {
    auto files = http::EnsureSelfSigned(argv[4]);
    auto loaded = files ? http::TlsIdentity::Load(files->certFile, files->keyFile)
                        : Result<std::shared_ptr<http::TlsIdentity>>(Fail(files.error()));
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
      return 1;
    }
    tls = *loaded;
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
  http::Server server({.address = std::string("127.0.0.1:") + argv[1], .tls = tls},
                      front.Handler());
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
