// A fresh folder for one test or benchmark, removed with everything in it.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::testing {

// Made as <parent>/<prefix>XXXXXX, where `parent` is the system's temporary
// folder when empty, and named by its canonical path. Throws
// std::runtime_error when it cannot be made.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "tw-test-", const std::string& parent = {});
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // <path>/<name>.
  std::string operator/(std::string_view name) const;
  // Writes `text` to <path>/<name>, making the folders between; gives the
  // file's path.
  std::string Write(std::string_view name, std::string_view text) const;

 private:
  std::string path_;
};

}  // namespace tidewell::testing
