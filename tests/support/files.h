// Whole-file reads and writes, and permission bits, for arranging and
// checking what tests leave on disk.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::testing {

// The bytes of the file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the file's content with `content` (creating the file, not its
// folder).
void WriteFile(const std::string& path, std::string_view content);

// The permission bits (mode & 07777) of `path` itself, not of what a link
// points to; -1 when it does not exist.
int FileMode(const std::string& path);

}  // namespace tidewell::testing
