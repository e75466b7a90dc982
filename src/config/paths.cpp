#include "config/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/path.h"
#include "common/system_error.h"

namespace tidewell::config {

using os::CleanPath;
using os::SystemError;

Result<void> MakeDirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  // Make the parent first, then this folder; a folder made by someone else
  // in between is fine.
  std::string clean = CleanPath(path);
  size_t slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = MakeDirAll(clean.substr(0, slash)); !r) return r;
  }
  if (::mkdir(clean.c_str(), 0700) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, err));
  }
  return {};
}

}  // namespace tidewell::config
