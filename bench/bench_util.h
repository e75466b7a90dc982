// What every benchmark program shares: stopping with a message, timing,
// medians, resident memory, and scratch folders with migrated databases (from the test
// support library).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "support/data_dir.h"
#include "support/scratch_dir.h"

namespace tidewell::bench {

using Clock = std::chrono::steady_clock;

// Prints `what` to standard error and ends the program with status 1.
[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Resident memory of this process in KiB.
inline long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A fresh folder under `parent` (the system's temporary folder when empty),
// removed at the end.
class ScratchDir : public testing::ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent) : testing::ScratchDir("tw-bench-", parent) {}
};

// The database file at `path` with every migration applied; dies on failure.
inline std::unique_ptr<db::DB> OpenMigratedOrDie(const std::string& path) {
  auto opened = testing::OpenMigrated(path);
  if (!opened) Die(opened.error().message());
  return std::move(*opened);
}

// The data directory of `cfg` made, and its database migrated; dies on
// failure.
inline std::unique_ptr<db::DB> OpenDataDirOrDie(const config::Config& cfg) {
  auto opened = testing::OpenDataDir(cfg);
  if (!opened) Die(opened.error().message());
  return std::move(*opened);
}

}  // namespace tidewell::bench
