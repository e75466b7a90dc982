// Databases with the real migrations applied, as the server would find them.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "config/config.h"
#include "db/db.h"

namespace tidewell::testing {

// Opens (creating) the database file at `path` and applies every migration.
Result<std::unique_ptr<db::DB>> OpenMigrated(const std::string& path);

// Creates the folders of `cfg`'s data directory, then OpenMigrated of its
// database file.
Result<std::unique_ptr<db::DB>> OpenDataDir(const config::Config& cfg);

}  // namespace tidewell::testing
