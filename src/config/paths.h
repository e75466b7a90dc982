// Lexical path helpers for the data directory.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::config {

// Creates `path` and its missing parents with mode 0700. A directory that
// exists is fine; anything else in the way is an error naming the path.
Result<void> MakeDirAll(const std::string& path);

}  // namespace tidewell::config
