/*
 * Installs a script as rsync in a scratch folder and talks to it through files: the scenario,
 * acknowledgements and release markers go in, the recorded arguments come out.
 */
#include "support/fake_rsync.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace tidewell::testing {
namespace {

// Makes <dir>/bin holding the fake as "rsync"; gives the folder.
std::string InstallFake(const ScratchDir& dir) {
  const std::string bin = dir / "bin";
  std::filesystem::create_directory(bin);
  std::filesystem::copy_file(FAKE_RSYNC_SCRIPT, bin + "/rsync");
  ::chmod((bin + "/rsync").c_str(), 0755);
  return bin;
}

}  // namespace

// Member order matters: the script is installed before PATH names its folder, and PATH is restored
// before the folder is removed.
FakeRsync::FakeRsync() : bin_(InstallFake(dir_)), path_(bin_) {
  SetScenario("");
  WriteFile(AckFile(), "");
}

void FakeRsync::SetScenario(std::string_view script) const {
  WriteFile(bin_ + "/scenario.sh", script);
}

std::vector<std::string> FakeRsync::Args() const {
  const std::string raw = ReadFile(bin_ + "/args");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A NUL ends each argument, so spaces, line feeds and empty arguments survive: "-a", NUL, NUL,
    // "x", NUL gives "-a", "" and "x".
    if (raw[i] == '\0') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The temporary stream closes at the end of the statement, so the line is written out before Ack
// returns.
void FakeRsync::Ack() const { std::ofstream(AckFile(), std::ios::app) << "x\n"; }

void FakeRsync::Release(std::string_view name) const {
  WriteFile(bin_ + "/" + std::string(name), "");
}

}  // namespace tidewell::testing
