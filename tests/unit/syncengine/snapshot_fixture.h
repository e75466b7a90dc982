// What snapshot tests look at on disk, and the wait that gives each
// snapshot run a second of its own (snapshot names are whole seconds).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "syncengine/snapshot_name.h"

namespace tidewell::syncengine::testing {

// The complete snapshot folders in `root`, oldest first.
inline std::vector<std::string> CompleteSnapshots(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (!e.is_symlink() && ParseSnapshotName(e.path().filename().string())) {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The ".partial" folders in `root`, oldest first.
inline std::vector<std::string> PartialSnapshots(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (ParsePartialName(e.path().filename().string())) {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Sleeps into the next whole second.
inline void WaitForTheNextSecond() {
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
      std::chrono::milliseconds(10));
}

}  // namespace tidewell::syncengine::testing
