// Lexical path helpers: the file system is consulted only for the working
// directory.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::os {

// The shortest path naming the same file by lexical processing alone: no "."
// parts, ".." resolved against the part before it (and dropped at the root),
// no doubled or trailing separators. The empty path gives ".". A path under
// a root of its own (a URL path) is cleaned as "/" + path, which can never
// climb above that root.
std::string CleanPath(std::string_view path);

// `path` made absolute against the current working directory, then cleaned.
// Fails only when the working directory cannot be read ("getwd: <reason>").
Result<std::string> AbsPath(std::string_view path);

// `dir` joined with `name` by one "/"; `name` alone when `dir` is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace tidewell::os
