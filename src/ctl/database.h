// The server's database, opened by tidewellctl beside the running server.
//
// The connections are the server's own (WAL, the busy time-out), so commands
// wait for the server's writes instead of failing. A database whose schema
// records a migration this program does not hold belongs to a newer release:
// it is refused, never migrated.
#pragma once

#include <memory>

#include "common/error.h"
#include "config/config.h"
#include "db/db.h"

namespace tidewell::ctl {

enum class Missing {
  kRefuse,  // no database yet: an error that names the path
  kCreate,  // make the data directory and a fresh database, as the server would
};

// Opens cfg.DBPath(), checks its schema and applies the migrations it lacks.
Result<std::unique_ptr<db::DB>> OpenServerDatabase(const config::Config& cfg, Missing missing);

}  // namespace tidewell::ctl
