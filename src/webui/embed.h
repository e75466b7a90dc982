// The browser client's files, built into the program, as a read-only tree.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/embedded.h"

namespace tidewell::webui {

// The built client: "index.html" and "assets/..." (empty in a build
// without the client).
EmbeddedFiles ClientFiles();

// Files looked up by their "/"-separated name relative to the tree's root
// ("index.html", "assets/index-Ba_IP1kn.js"). Only files are entries, so no
// name can reach anything outside the embedded set.
class FileTree {
 public:
  explicit FileTree(EmbeddedFiles files);

  // The bytes of the file `name`, or nullopt when there is no such file.
  std::optional<std::string_view> Open(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, std::string_view> files_;
};

}  // namespace tidewell::webui
