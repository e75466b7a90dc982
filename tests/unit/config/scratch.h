// Scratch folders and a clean environment for the configuration tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tidewell::config::testing {

// A fresh folder under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-config-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    return file;
  }

 private:
  std::string path_;
};

// Unsets every variable the configuration reads and restores them, and the
// working directory, on destruction.
class CleanEnv {
 public:
  static constexpr const char* kNames[] = {"TIDEWELL_JWT_SECRET",     "TIDEWELL_ADMIN_USER",
                                           "TIDEWELL_ADMIN_PASSWORD", "TIDEWELL_DATA_DIR",
                                           "TIDEWELL_ADDR",           "TIDEWELL_SCHEDULER_TZ"};

  CleanEnv() : cwd_(std::filesystem::current_path()) {
    for (const char* name : kNames) {
      const char* v = ::getenv(name);
      saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~CleanEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::filesystem::current_path(cwd_);
  }
  CleanEnv(const CleanEnv&) = delete;
  CleanEnv& operator=(const CleanEnv&) = delete;

  void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  std::filesystem::path cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tidewell::config::testing
