// File-system steps with errors in the form "<op> <path>: <reason>".
#pragma once

#include <sys/types.h>

#include <string_view>

#include "common/error.h"

namespace tidewell::os {

// mkdir -p: creates the folder `path` (cleaned lexically first) and its
// missing parents with `mode`. Folders that exist keep their mode, also when
// another process makes them at the same time. Something else in the way
// gives "mkdir <that path>: not a directory"; a failed mkdir names the
// folder it could not make ("mkdir /srv/a: permission denied").
Result<void> MakeDirs(std::string_view path, mode_t mode);

}  // namespace tidewell::os
