// Lexical path helpers for the data directory.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::config {

// The shortest path naming the same file by lexical processing alone: no "."
// parts, ".." resolved against the part before it (and dropped at the root),
// no doubled or trailing separators. The empty path gives ".".
std::string CleanPath(std::string_view path);

// `path` made absolute against the current working directory, then cleaned.
// Fails only when the working directory cannot be read.
Result<std::string> AbsPath(std::string_view path);

// Creates `path` and its missing parents with mode 0700. A directory that
// exists is fine; anything else in the way is an error naming the path.
Result<void> MakeDirAll(const std::string& path);

}  // namespace tidewell::config
