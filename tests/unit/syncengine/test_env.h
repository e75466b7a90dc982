// Scratch directories and a fake rsync on PATH for the sync engine tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tidewell::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh directory below /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tw-engine-") {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Puts a directory first on PATH for the life of the object.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& dir, bool keepRest = true) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    std::string value = dir;
    if (keepRest && had_) value += ":" + old_;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathPrefix() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  PathPrefix(const PathPrefix&) = delete;
  PathPrefix& operator=(const PathPrefix&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// The fake rsync of fake_rsync.sh installed as <dir>/bin/rsync, first on
// PATH while the object lives.
class FakeRsync {
 public:
  FakeRsync() : bin_(dir_ / "bin") {
    std::filesystem::create_directory(bin_);
    std::filesystem::copy_file(FAKE_RSYNC_SCRIPT, bin_ + "/rsync");
    path_.emplace(bin_);
    chmod((bin_ + "/rsync").c_str(), 0755);
    SetScenario("");
    WriteFile(AckFile(), "");
  }

  // The body of the scenario (bash; see fake_rsync.sh).
  void SetScenario(const std::string& script) const { WriteFile(bin_ + "/scenario.sh", script); }

  // The arguments of the last start.
  std::vector<std::string> Args() const {
    std::string raw = ReadFile(bin_ + "/args");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

  // A file for await_lines: tests append one line per entry received.
  std::string AckFile() const { return dir_ / "ack"; }
  void Ack() const {
    std::ofstream out(AckFile(), std::ios::app);
    out << "x\n";
  }
  // Another file of the fake's directory.
  std::string File(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_{"tw-fake-rsync-"};
  std::string bin_;
  std::optional<PathPrefix> path_;
};

}  // namespace tidewell::testing
