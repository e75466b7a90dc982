/*
 * Reads key files into wiped buffers and writes whole files in place.
 */
#include "sshmanager/internal/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/files.h"
#include "common/system_error.h"

namespace tidewell::sshmanager::internal {
namespace {

constexpr size_t kMaxFileSize = 1 << 20;

}  // namespace

Result<SecretString> ReadFile(const std::string& path) {
  SecretString content;
  auto read = os::ReadFileTo(path, kMaxFileSize,
                             [&content](std::string_view piece) { content.append(piece); });
  if (!read) return Fail(read.error());
  return content;
}

Result<void> WriteFileReplacing(const std::string& path, std::string_view data, mode_t mode) {
  // Tried first because `mode` applies only to a new file. After any failure the path is opened
  // without O_CREAT, so it is that open's error the caller sees.
  auto created = os::CreateNew(path, mode);
  os::UniqueFd fd;
  if (created) {
    fd = std::move(*created);
  } else {
    fd = os::UniqueFd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) return Fail(os::SystemError("open", path, errno));
  }
  if (auto w = os::WriteAll(fd.get(), path, data); !w) return w;
  // Close's result is returned because some write errors show up only then.
  return fd.Close(path);
}

}  // namespace tidewell::sshmanager::internal
