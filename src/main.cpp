// The server process: reads its options and configuration, prepares the data
// directory and the database, wires the parts together, serves until SIGINT
// or SIGTERM, then shuts down in a fixed order.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "config/config.h"
#include "config/options.h"
#include "db/db.h"

namespace tidewell {
namespace {

constexpr std::string_view kVersion = TIDEWELL_VERSION;

// The signals that start the orderly shutdown.
sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

int Run(int argc, char** argv) {
  // 1. Options.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  config::ParseOutcome parsed = config::ParseOptions(args);
  const std::string_view program = "tidewell";
  if (parsed.kind == config::ParseOutcome::Kind::kHelp) {
    std::fputs(config::Usage(program).c_str(), stdout);
    return 0;
  }
  if (parsed.kind == config::ParseOutcome::Kind::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.problem.c_str(), config::Usage(program).c_str());
    return 2;
  }
  const config::Options& opts = parsed.options;

  // 2. Version query: nothing else happens.
  if (opts.version) {
    std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }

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

  // Every thread made from here on inherits a mask that blocks the shutdown
  // signals, so they reach only the sigwait below.
  const sigset_t signals = ShutdownSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // 16-18. Wait for the first shutdown signal. The signals stay blocked
  // afterwards, so later ones are never delivered: a second Ctrl-C cannot cut
  // the shutdown short.
  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }

  // Orderly shutdown.
  log::Info("shutting down...");
  log::Info("bye");
  (void)database.Close();
  return 0;
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) { return tidewell::Run(argc, argv); }
