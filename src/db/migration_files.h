// The schema scripts of src/migrations, built into the program.
#pragma once

#include "common/embedded.h"

namespace tidewell::db {

EmbeddedFiles MigrationFiles();

}  // namespace tidewell::db
