// The server's database, opened by tidewellctl beside the running server.
//
// The connections are the server's own (WAL, the busy time-out), so commands
// wait for the server's writes instead of failing. tidewellctl never
// migrates a database it finds: one whose schema records a migration this
// program does not hold belongs to a newer release, one that lacks some
// belongs to a server that has not been started since its upgrade, and both
// are refused. Only a database that `passwd` creates gets the schema here.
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

// Opens cfg.DBPath() and checks that it is a Tidewell database ("the file at
// <path> is not a Tidewell database") with this program's schema, neither
// newer nor older ("... start the server once to upgrade the database").
Result<std::unique_ptr<db::DB>> OpenServerDatabase(const config::Config& cfg, Missing missing);

}  // namespace tidewell::ctl
