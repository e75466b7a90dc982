/*
 * Opens a database and migrates it before handing it over. OpenDataDir makes the folders first,
 * then goes through OpenMigrated; a failing step ends the chain with its error wrapped in the step
 * and path.
 */
#include "support/data_dir.h"

namespace tidewell::testing {

Result<std::unique_ptr<db::DB>> OpenMigrated(const std::string& path) {
  auto opened = db::DB::Open(path);
  if (!opened) return std::unexpected(Error::wrap("open " + path, opened.error()));
  if (auto r = (*opened)->RunMigrations(); !r) {
    return std::unexpected(Error::wrap("migrate " + path, r.error()));
  }
  return std::move(*opened);
}

Result<std::unique_ptr<db::DB>> OpenDataDir(const config::Config& cfg) {
  if (auto r = cfg.EnsureDirs(); !r) {
    return std::unexpected(Error::wrap("data directory " + cfg.DataDir, r.error()));
  }
  return OpenMigrated(cfg.DBPath());
}

}  // namespace tidewell::testing
