#include "common/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/path.h"
#include "common/system_error.h"

namespace tidewell::os {
namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` is clean: no ".", no doubled or trailing separators.
Result<void> MakeCleanDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = MakeCleanDirs(path.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Made by someone else in the meantime: fine when it is a folder.
    if (err == EEXIST && IsDir(path)) return {};
    return Fail(SystemError("mkdir", path, err));
  }
  return {};
}

}  // namespace

Result<void> MakeDirs(std::string_view path, mode_t mode) {
  return MakeCleanDirs(CleanPath(path), mode);
}

}  // namespace tidewell::os
