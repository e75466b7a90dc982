// The modes of the private files of the data folder, as the server wants
// them whoever made the files: the folder 0700, the database with its
// write-ahead files, the first password and the private keys 0600.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"

namespace tidewell::config {

// The first administrator password kept in the data folder by the scripts
// that install or run the server.
inline constexpr std::string_view kAdminPasswordFileName = "admin-password";

struct ModeChange {
  std::string path;
  mode_t from = 0;
  mode_t to = 0;
};

struct ModeReport {
  std::vector<ModeChange> changed;
  // One error per path whose mode could not be read or changed.
  std::vector<Error> failed;
};

// Takes the group and other bits away from DataDir, from DataDir/app.db,
// app.db-wal, app.db-shm and admin-password, and from each of
// `privateKeyFiles`, where they have any. Missing files and symbolic links
// are left alone; a failure on one path does not stop the others.
ModeReport TightenDataModes(const Config& cfg, const std::vector<std::string>& privateKeyFiles);

// "0644": a mode as log records show it.
std::string ModeText(mode_t mode);

}  // namespace tidewell::config
