// Snapshot runs of an unchanged tree through the engine, beside plain
// pushes of the same tree (the baseline): a snapshot run writes a new
// folder of hard links to the previous snapshot, a plain run only compares
// the tree with its copy. Prints the median times and the median of the
// rounds' ratios (target <= 1.3), and the disk the second snapshot of the
// unchanged tree takes beyond the first (directories and links only,
// target <= 2 % of the first).
//
//   syncengine_snapshot_bench [files = 50000] [rounds = 5] [folder for the files]
//
// One untimed run of each pair first makes the copy and the first snapshot.
// The two kinds take turns at going first in each round. Beside them, the
// same rsync --link-dest run directly into a fresh folder shows how much of
// a snapshot run is rsync's own linking.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "models/pair_settings.h"
#include "syncengine/snapshot_name.h"
#include "syncengine_bench_util.h"

namespace tidewell::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFlags = "-a";

// Snapshot names are whole seconds: each snapshot run starts in a new one.
void NextSecond() {
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
      std::chrono::milliseconds(5));
}

// Bytes of disk the entries under `dir` take, counting each inode once and
// skipping those in `seen`, which gets the ones counted.
uint64_t DiskBytes(const std::string& dir, std::set<ino_t>& seen) {
  uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) Die("lstat " + e.path().string());
    if (seen.insert(st.st_ino).second) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

std::vector<std::string> SnapshotNames(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.is_symlink() && syncengine::ParseSnapshotName(e.path().filename().string())) {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Run(int files, int rounds, const std::string& parent) {
  ScratchDir dir(parent);
  const std::string src = dir / "src";
  MakeSmallFileTree(src, files);
  int logFd = open((dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  log::SetOutputFd(logFd);

  Site site(dir / "data");
  const int64_t plain = site.AddLocalPair(src + "/", dir / "plain", kFlags);
  const std::string root = dir / "snapshots";
  const int64_t snap = site.AddLocalPair(src + "/", root, kFlags);
  if (auto on = models::PairSettingsRepository(*site.db).SetSnapshots(snap, true, std::nullopt);
      !on) {
    Die(on.error().message());
  }
  site.RunJob(plain);
  NextSecond();
  site.RunJob(snap);
  sync();

  std::printf("unchanged tree of %d small files, rsync %s, median of %d rounds\n", files, kFlags,
              rounds);
  std::vector<double> plainTimes, snapTimes, directTimes, ratios;
  for (int r = 0; r < rounds; ++r) {
    NextSecond();
    double p = 0, s = 0;
    if (r % 2 == 0) {
      p = site.RunJob(plain);
      s = site.RunJob(snap);
    } else {
      s = site.RunJob(snap);
      p = site.RunJob(plain);
    }
    plainTimes.push_back(p);
    snapTimes.push_back(s);
    const std::string direct = dir / "direct";
    directTimes.push_back(
        RunDirect({"rsync", kFlags, "--link-dest=" + root + "/" + SnapshotNames(root).back(),
                   src + "/", direct + "/"},
                  dir / "direct.out"));
    fs::remove_all(direct);
    ratios.push_back(s / p);
    sync();
  }
  const std::vector<std::string> names = SnapshotNames(root);
  if (names.size() != static_cast<size_t>(rounds) + 1) Die("not one snapshot per run");
  std::set<ino_t> seen;
  const uint64_t first = DiskBytes(root + "/" + names[0], seen);
  const uint64_t second = DiskBytes(root + "/" + names[1], seen);

  std::printf("  snapshot run       %.3f s\n", Median(snapTimes));
  std::printf("  baseline: plain push %.3f s\n", Median(plainTimes));
  std::printf("  rsync --link-dest directly %.3f s\n", Median(directTimes));
  std::printf("  ratio snapshot/plain = %.3f, median of the rounds' ratios (target <= 1.3)\n",
              Median(ratios));
  std::printf("  first snapshot %.1f MiB on disk, second %.1f MiB more\n",
              static_cast<double>(first) / (1 << 20), static_cast<double>(second) / (1 << 20));
  std::printf("  ratio snapshot/direct rsync --link-dest = %.3f\n",
              Median(snapTimes) / Median(directTimes));
  std::printf("  ratio second/first disk = %.4f (target <= 0.02)\n",
              static_cast<double>(second) / static_cast<double>(first));
  log::SetOutputFd(STDERR_FILENO);
  close(logFd);
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (files <= 0 || rounds <= 0)
    tidewell::bench::Die("usage: syncengine_snapshot_bench [files] [rounds] [folder]");
  return tidewell::bench::Run(files, rounds, argc > 3 ? argv[3] : "");
}
