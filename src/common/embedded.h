// Files built into the program (schema scripts, the browser client).
#pragma once

#include <span>
#include <string_view>

namespace tidewell {

struct EmbeddedFile {
  std::string_view path;  // relative to the embedded folder, "/"-separated
  std::string_view data;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

}  // namespace tidewell
