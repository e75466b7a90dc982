/*
 * Narrows the modes of the data folder's private files, collecting changes and failures in one
 * report, and formats modes as text.
 */
#include "config/data_modes.h"

#include <cstdio>

#include "common/files.h"

namespace tidewell::config {

ModeReport TightenDataModes(const Config& cfg, const std::vector<std::string>& privateKeyFiles) {
  std::vector<std::pair<std::string, mode_t>> targets = {
      {cfg.DataDir, 0700},
      {cfg.DBPath(), 0600},
      {cfg.DBPath() + "-wal", 0600},
      {cfg.DBPath() + "-shm", 0600},
      {cfg.DataDir + "/" + std::string(kAdminPasswordFileName), 0600},
  };
  for (const std::string& key : privateKeyFiles) targets.emplace_back(key, 0600);

  ModeReport report;
  for (const auto& [path, allowed] : targets) {
    // Success with an empty optional means nothing was changed, so the path enters neither list.
    auto before = os::TightenMode(path, allowed);
    if (!before) {
      report.failed.push_back(before.error());
    } else if (*before) {
      // Masking only removes bits: 0644 & 0600 is 0600, and 0400 would stay 0400.
      report.changed.push_back({.path = path, .from = **before, .to = **before & allowed});
    }
  }
  return report;
}

std::string ModeText(mode_t mode) {
  // Four octal digits and the terminator fit, as the mask drops the file type bits.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace tidewell::config
