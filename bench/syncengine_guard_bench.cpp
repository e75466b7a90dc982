// Guarded mirrors: a local mirror pair run through the engine with the
// deletion guard on (a dry-run preview, then the real run) beside the same
// mirror with the guard off (safety.guard: false), the baseline; once on an
// unchanged tree (target <= 2.2x: the preview is one more file-list pass)
// and once with 5 % of the files changed before each round (target <= 1.5x).
//
//   syncengine_guard_bench [files = 50000] [rounds = 5] [folder for the files]
//
// Both destinations start as full copies of the source. In each round the
// two sides take turns at going first; the median of the rounds' ratios is
// reported. One untimed run of each side first warms the caches.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "syncengine_bench_util.h"

namespace tidewell::bench {
namespace {

constexpr int kFilesPerDir = 100;
constexpr const char* kFlags = "-a";

std::string FilePath(const std::string& root, int i) {
  return root + "/d" + std::to_string(i / kFilesPerDir) + "/file" + std::to_string(i) + ".txt";
}

void MakeTree(const std::string& root, int files) {
  const std::string content(700, 'x');
  for (int i = 0; i < files; ++i) {
    if (i % kFilesPerDir == 0) {
      std::filesystem::create_directories(root + "/d" + std::to_string(i / kFilesPerDir));
    }
    std::ofstream(FilePath(root, i)) << i << content;
  }
}

// Rewrites every twentieth file (5 %), a different set each round, with
// content of another length so that rsync's quick check sees the change.
void ChangeFiles(const std::string& root, int files, int round) {
  const std::string content(800 + round, 'y');
  for (int i = round % 20; i < files; i += 20) std::ofstream(FilePath(root, i)) << i << content;
}

int Run(int files, int rounds, const std::string& parent) {
  ScratchDir dir(parent);
  const std::string src = dir / "src";
  MakeTree(src, files);
  int logFd = open((dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  log::SetOutputFd(logFd);

  struct Side {
    std::unique_ptr<Site> site;
    int64_t pair = 0;
    std::vector<double> times;
  };
  auto makeSide = [&](const std::string& name, bool guard) {
    Side side;
    side.site = std::make_unique<Site>(dir / ("data-" + name));
    side.site->cfg.Safety.Guard = guard;
    side.site->engine =
        std::make_unique<syncengine::Engine>(*side.site->db, side.site->cfg);  // with the guard set
    const std::string dest = dir / ("dest-" + name);
    RunDirect({"rsync", kFlags, src + "/", dest}, dir / "copy.out");
    models::SyncPair p;
    p.Name = "bench mirror";
    p.SourcePath = src + "/";
    p.DestPath = dest;
    p.RsyncFlags = kFlags;
    p.Direction = "mirror";
    auto id = models::SyncPairRepository(*side.site->db).Create(p);
    if (!id) Die(id.error().message());
    side.pair = *id;
    side.site->RunJob(side.pair);  // warm-up
    return side;
  };
  Side guarded = makeSide("guarded", true);
  Side plain = makeSide("plain", false);
  sync();

  std::printf("local mirror of %d small files, rsync %s, median of %d rounds\n", files, kFlags,
              rounds);
  for (const bool changing : {false, true}) {
    guarded.times.clear();
    plain.times.clear();
    for (int r = 0; r < rounds; ++r) {
      if (changing) {
        ChangeFiles(src, files, r);
        sync();
      }
      Side& first = r % 2 == 0 ? guarded : plain;
      Side& second = r % 2 == 0 ? plain : guarded;
      first.times.push_back(first.site->RunJob(first.pair));
      second.times.push_back(second.site->RunJob(second.pair));
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(guarded.times[r] / plain.times[r]);
    std::printf("  %s\n",
                changing ? "5 % of the files changed before each round" : "unchanged tree");
    std::printf("    guarded (preview + run)  %.3f s\n", Median(guarded.times));
    std::printf("    baseline: guard off      %.3f s\n", Median(plain.times));
    std::printf("    ratio guarded/plain = %.2fx, median of the rounds' ratios (target <= %s)\n",
                Median(ratios), changing ? "1.5x" : "2.2x");
  }
  log::SetOutputFd(STDERR_FILENO);
  close(logFd);
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (files <= 0 || rounds <= 0) {
    tidewell::bench::Die("usage: syncengine_guard_bench [files] [rounds] [folder]");
  }
  return tidewell::bench::Run(files, rounds, argc > 3 ? argv[3] : "");
}
