// Copies a tree of small files with a local sync pair through the engine
// (log file, stored lines, events, job row) and, in the same run, with the
// same rsync argument list run directly with its output in a file; prints
// both times and their ratio, once with the database's default
// PRAGMA synchronous (FULL) and once with NORMAL.
//
//   syncengine_copy_bench [files = 20000] [rounds = 5] [folder for the files]
//
// Each round copies into fresh, empty destinations; the two sides take turns
// at going first; the median of the rounds' ratios is reported. One untimed copy first warms
// the caches.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "syncengine/rsync_runner.h"
#include "syncengine_bench_util.h"

namespace tidewell::bench {
namespace {

constexpr const char* kFlags = "-aP";

int Run(int files, int rounds, const std::string& parent) {
  ScratchDir dir(parent);
  const std::string src = dir / "src";
  MakeSmallFileTree(src, files);
  // The server's log records go to a file, as a service's standard error
  // would; nobody listens to events, so most of them are dropped with a
  // warning record each.
  const LogToFile serverLog(dir / "server.log");

  // The argument list the engine hands rsync for this pair.
  syncengine::RsyncConfig cfg;
  cfg.RsyncFlags = kFlags;
  cfg.Direction = "push";
  cfg.Source = src + "/";

  RunDirect({"rsync", kFlags, src + "/", dir / "warm"}, dir / "warm.out");
  std::filesystem::remove_all(dir / "warm");
  sync();

  std::printf("local copy of %d small files, rsync %s, median of %d rounds\n", files, kFlags,
              rounds);
  for (const std::string mode : {"FULL", "NORMAL"}) {
    Site site(dir / ("data-" + mode));  // a fresh database for each setting
    site.SetSynchronous(mode);
    std::vector<double> engineTimes, directTimes;
    double engineCpu = 0;
    for (int r = 0; r < rounds; ++r) {
      const std::string engineDest = dir / ("engine" + std::to_string(r));
      const std::string directDest = dir / ("direct" + std::to_string(r));
      cfg.Dest = directDest;
      syncengine::RsyncRunner runner(site.cfg.SSHDir(), site.cfg.SSHDir() + "/id_ed25519");
      std::vector<std::string> argv{"rsync"};
      for (std::string& a : runner.CommandArgs(cfg, site.cfg.SSHDir() + "/id_ed25519")) {
        argv.push_back(std::move(a));
      }
      const int64_t pair = site.AddLocalPair(src + "/", engineDest, kFlags);
      // The side that runs second meets the first one's write-back, so they
      // take turns at going first.
      if (r % 2 == 0) {
        engineTimes.push_back(site.RunJob(pair, &engineCpu));
        directTimes.push_back(RunDirect(argv, dir / "direct.out"));
      } else {
        directTimes.push_back(RunDirect(argv, dir / "direct.out"));
        engineTimes.push_back(site.RunJob(pair, &engineCpu));
      }
      std::filesystem::remove_all(engineDest);
      std::filesystem::remove_all(directDest);
      sync();  // every round starts without write-back of the one before
    }
    // Each round's two runs meet the same machine load, so the ratio is
    // taken per round and its median reported.
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(engineTimes[r] / directTimes[r]);
    const double e = Median(engineTimes), d = Median(directTimes);
    std::printf("  synchronous=%s\n", mode.c_str());
    std::printf("    through the engine  %.3f s  (engine's own CPU time %.3f s per run)\n", e,
                engineCpu / rounds);
    std::printf("    rsync directly      %.3f s\n", d);
    std::printf("    ratio engine/direct = %.3f, median of the rounds' ratios (target <= 1.10)\n",
                Median(ratios));
  }
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (files <= 0 || rounds <= 0)
    tidewell::bench::Die("usage: syncengine_copy_bench [files] [rounds] [folder]");
  return tidewell::bench::Run(files, rounds, argc > 3 ? argv[3] : "");
}
