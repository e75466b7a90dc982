/*
 * Works on paths as text. CleanPath keeps a stack of parts; AbsPath puts the working directory in
 * front of a relative path and cleans the result.
 */
#include "common/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/system_error.h"

namespace tidewell::os {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../../b" pushes and pops "a", then keeps the second ".." because nothing is left to
      // cancel, giving "../b"; a kept ".." is not popped by the next one. Under a root it is
      // dropped: "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // "a/.." leaves no parts, which means the current folder.
  return out.empty() ? "." : out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small, so it doubles until the path fits.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail(SystemError("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
  std::string joined = buf.data();
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace tidewell::os
