// The server process: reads its options and configuration, prepares the data
// directory and the database, wires the parts together, serves until SIGINT
// or SIGTERM, then shuts down in a fixed order. With HTTPS on, SIGHUP
// re-reads the certificate files.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/router.h"
#include "auth/seed.h"
#include "common/log.h"
#include "config/config.h"
#include "config/data_modes.h"
#include "config/options.h"
#include "db/db.h"
#include "http/self_signed.h"
#include "http/server.h"
#include "http/tls.h"
#include "metrics/writer.h"
#include "notify/notifier.h"
#include "scheduler/scheduler.h"
#include "sshmanager/keys.h"
#include "syncengine/engine.h"

namespace tidewell {
namespace {

constexpr std::string_view kVersion = TIDEWELL_VERSION;
constexpr std::string_view kProgram = "tidewell";
constexpr auto kShutdownGrace = std::chrono::seconds(10);

// Ends the process without unwinding: runs still going past the shutdown
// deadline must not have the objects they use destroyed under them (their
// rsync dies with the process, and the next start-up repairs their jobs).
// The records still queued for the log are written first.
[[noreturn]] void Terminate(int status) {
  log::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The signals that start the orderly shutdown.
sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The certificate HTTPS serves: the configured files, or with "auto" and
// none configured the self-signed pair of the data directory.
Result<std::shared_ptr<http::TlsIdentity>> LoadTls(const config::Config& cfg) {
  if (!cfg.HTTP.TLSCertFile.empty()) {
    return http::TlsIdentity::Load(cfg.HTTP.TLSCertFile, cfg.HTTP.TLSKeyFile);
  }
  auto files = http::EnsureSelfSigned(cfg.TLSDir());
  if (!files) return Fail(files.error());
  return http::TlsIdentity::Load(files->certFile, files->keyFile);
}

void LogCertificate(const http::TlsIdentity& tls) {
  const http::CertificateInfo info = tls.Info();
  log::Info("https certificate", {{"fingerprint", info.fingerprint}, {"not_after", info.notAfter}});
}

// Lifts the soft limit on open descriptors to the hard one: the default soft
// limit (1,024 under systemd) lets a few idle connections shut everyone out
// and makes job pipes and log files fail meanwhile. Nothing here uses
// select(2), so descriptors above 1,023 are fine. Left as it is when the
// limits cannot be read or set.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

int Run(int argc, char** argv) {
  // 1. Options.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  config::ParseOutcome parsed = config::ParseOptions(args);
  if (parsed.kind == config::ParseOutcome::Kind::kHelp) {
    std::fputs(config::Usage(kProgram).c_str(), stdout);
    return 0;
  }
  if (parsed.kind == config::ParseOutcome::Kind::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.problem.c_str(), config::Usage(kProgram).c_str());
    return 2;
  }
  const config::Options& opts = parsed.options;

  // 2. Version query: nothing else happens.
  if (opts.version) {
    std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }

  RaiseDescriptorLimit();

  // 3-4. Configuration and data directories, reported as plain text because
  // the logger is not installed yet.
  auto cfg = config::Load(opts.config, opts.dataDir, opts.addr);
  if (!cfg) {
    std::fprintf(stderr, "config error: %s\n", cfg.error().message().c_str());
    return 1;
  }
  if (auto r = cfg->EnsureDirs(); !r) {
    std::fprintf(stderr, "failed to create dirs: %s\n", r.error().message().c_str());
    return 1;
  }

  // 5-6. The JSON-line logger on standard error.
  log::SetOutputFd(STDERR_FILENO);
  log::Info("starting tidewell",
            {{"version", kVersion}, {"data_dir", cfg->DataDir}, {"addr", cfg->Addr}});

  // Files and folders that someone else made looser than the server makes
  // them (an app.db copied in place, a data folder made by hand) are
  // tightened before the database is opened.
  const config::ModeReport modes =
      config::TightenDataModes(*cfg, sshmanager::PrivateKeyFiles(cfg->SSHDir()));
  for (const config::ModeChange& change : modes.changed) {
    log::Warn("tightened file mode", {{"path", change.path},
                                      {"from", config::ModeText(change.from)},
                                      {"to", config::ModeText(change.to)}});
  }
  for (const Error& failure : modes.failed) {
    log::Warn("failed to tighten file mode", {{"error", failure}});
  }

  // 7-9. Database and schema. From here on the orderly way out closes the
  // database last.
  auto opened = db::DB::Open(cfg->DBPath());
  if (!opened) {
    log::Error("failed to open database", {{"error", opened.error()}});
    return 1;
  }
  db::DB& database = **opened;
  if (auto r = database.RunMigrations(); !r) {
    log::Error("failed to run migrations", {{"error", r.error()}});
    return 1;
  }

  // 10. The first administrator account; a failure is not fatal, except a
  // password file that cannot be read while no user exists: nobody could
  // sign in to the server.
  if (auto r = auth::SeedAdmin(database, cfg->Auth); !r) {
    if (r.error().is(auth::kAdminPasswordUnavailable)) {
      log::Error("failed to create the admin user", {{"error", r.error()}});
      return 1;
    }
    log::Warn("admin seeding skipped or failed", {{"error", r.error()}});
  }

  // 11. The server's own SSH key pair, the default key of remote runs.
  auto pubKey = sshmanager::EnsureServerKey(cfg->SSHDir());
  if (!pubKey) {
    log::Error("failed to ensure server SSH key", {{"error", pubKey.error()}});
    return 1;
  }
  log::Info("server SSH key ready", {{"pub_key", *pubKey}});

  std::shared_ptr<http::TlsIdentity> tls;
  if (cfg->HTTP.TLSEnabled()) {
    auto loaded = LoadTls(*cfg);
    if (!loaded) {
      log::Error("failed to set up https", {{"error", loaded.error()}});
      return 1;
    }
    tls = std::move(*loaded);
    LogCertificate(*tls);
  }

  // Every thread made from here on inherits a mask that blocks the shutdown
  // signals, so they reach only the sigwait of the main thread.
  // Signals the parent left ignored are set back to their default: whether
  // an ignored signal stays pending for sigwait is not something to rely on.
  sigset_t signals = ShutdownSignals();
  if (tls) sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (tls) std::signal(SIGHUP, SIG_DFL);

  // 12-13. The engine, and the scheduler that starts jobs through it. Jobs
  // an earlier process left unfinished are ended before anything can start
  // a run, once the notifications can hear of them.
  syncengine::Engine engine(database, *cfg);
  auto notifier = notify::Notifier::Create(database, cfg->Notify);
  if (!notifier) {
    log::Error("failed to set up notifications", {{"error", notifier.error()}});
    return 1;
  }
  // The metrics file, when configured, is written after every job end and
  // every tick, and once at start.
  std::unique_ptr<metrics::Writer> metricsWriter;
  if (!cfg->Metrics.Textfile.empty()) {
    auto made =
        metrics::Writer::Create(database, cfg->Metrics.Textfile, cfg->Notify.StaleAfterHours);
    if (!made) {
      log::Error("failed to set up metrics", {{"error", made.error()}});
      return 1;
    }
    metricsWriter = std::move(*made);
  }
  syncengine::JobObserverList jobObservers({notifier->get(), metricsWriter.get()});
  engine.SetObserver(&jobObservers);
  engine.RepairInterruptedRuns();
  scheduler::Scheduler sched(database, engine, *cfg);
  sched.AddObserver(notifier->get());
  if (metricsWriter) {
    sched.AddObserver(metricsWriter.get());
    (void)metricsWriter->Write();
  }

  // 14. The HTTP server with the API's handler.
  const std::string listenAddr = config::NormalizeAddr(cfg->Addr);
  const api::Server handler = api::NewServer(*cfg, database, engine);
  http::Server server(http::ServerOptions{.address = listenAddr, .tls = tls}, handler.Handler());

  // 15. Both Start calls return at once; the scheduler runs its loops on
  // threads of its own.
  if (auto started = sched.Start(); !started) {
    log::Error("failed to start the scheduler", {{"error", started.error()}});
    return 1;
  }
  engine.Start();

  // 16. The signals are already held for sigwait below.

  // 17. Serve. A listener failure ends the process at once, whatever else
  // is going on; an orderly close by the shutdown is not a failure.
  std::thread([&server, listenAddr] {
    log::Info("http server listening", {{"addr", listenAddr}});
    auto served = server.ListenAndServe();
    if (!served && !served.error().is(http::kServerClosed)) {
      log::Error("http server error", {{"error", served.error()}});
      Terminate(1);
    }
  }).detach();

  // 18. Wait for the first shutdown signal. The signals stay blocked
  // afterwards, so later ones are never delivered: a second Ctrl-C cannot cut
  // the shutdown short.
  // SIGHUP reloads the certificate and waits on; a bad new pair leaves
  // the one in force.
  for (int sig = 0;;) {
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig != SIGHUP) break;
    if (auto r = tls->Reload(); !r) {
      log::Warn("https certificate reload failed", {{"error", r.error()}});
    } else {
      LogCertificate(*tls);
    }
  }

  // Orderly shutdown.
  log::Info("shutting down...");
  const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  // Its loops end here. The time this takes counts against the deadline.
  sched.Stop();
  // Every run is cancelled and awaited within the deadline; the job streams
  // end with their jobs, which lets the HTTP shutdown finish sooner.
  engine.Shutdown(deadline);
  if (auto r = server.Shutdown(deadline); !r) {
    log::Error("server shutdown error", {{"error", r.error()}});
  }
  (*notifier)->Shutdown(std::chrono::steady_clock::now() + notify::kShutdownGrace);
  log::Info("bye");
  (void)database.Close();
  Terminate(0);
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) { return tidewell::Run(argc, argv); }
