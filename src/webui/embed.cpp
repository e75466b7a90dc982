/*
 * Indexes the embedded files once by path, as views that copy no file bytes, and answers lookups
 * by exact name.
 */
#include "webui/embed.h"

namespace tidewell::webui {

FileTree::FileTree(EmbeddedFiles files) {
  for (const auto& f : files) files_.emplace(f.path, f.data);
}

std::optional<std::string_view> FileTree::Open(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tidewell::webui
