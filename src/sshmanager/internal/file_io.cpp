/*
 * Reads and writes key files on POSIX descriptors, turning each failure into an error that names
 * the operation and path. Both writers create files through CreateNew and fill them with WriteAll.
 * One overwrites in place when the file cannot be created; the other prepares a temporary file and
 * renames it over the target.
 */
#include "sshmanager/internal/file_io.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/files.h"
#include "common/hex.h"
#include "common/system_error.h"

namespace tidewell::sshmanager::internal {
namespace {

constexpr size_t kMaxFileSize = 1 << 20;

// Makes the temporary name hard to collide with. Without random bytes the process id stands in;
// CreateNew still refuses a name already in use.
std::string RandomSuffix() {
  unsigned char raw[8];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::to_string(::getpid());
  return hex::Encode(raw, sizeof raw);
}

}  // namespace

Result<SecretString> ReadFile(const std::string& path) {
  SecretString content;
  auto read = os::ReadFileTo(path, kMaxFileSize,
                             [&content](std::string_view piece) { content.append(piece); });
  if (!read) return Fail(read.error());
  return content;
}

Result<os::UniqueFd> CreateNew(const std::string& path, mode_t mode) {
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(os::SystemError("open", path, errno));
  // The umask may have taken bits away; the mode is part of the contract.
  if (::fchmod(fd.get(), mode) != 0) return Fail(os::SystemError("chmod", path, errno));
  return fd;
}

Result<void> WriteAll(int fd, std::string_view path, std::span<const char> data) {
  // write may accept fewer bytes than asked, so the loop goes on from `done`. A call interrupted
  // by a signal before writing anything is repeated.
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(os::SystemError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> WriteFileReplacing(const std::string& path, std::string_view data, mode_t mode) {
  auto created = CreateNew(path, mode);
  os::UniqueFd fd;
  // Any failure to create, not just an existing file, leads to the second open. That one has no
  // O_CREAT, so a missing file is still reported, and it follows symbolic links.
  if (created) {
    fd = std::move(*created);
  } else {
    fd = os::UniqueFd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) return Fail(os::SystemError("open", path, errno));
  }
  if (auto w = WriteAll(fd.get(), path, data); !w) return w;
  // Closing explicitly lets an error that shows only at close reach the caller.
  return fd.Close(path);
}

Result<void> WriteFileAtomically(const std::string& path, std::span<const char> data, mode_t mode) {
  // The temporary file is in the target's own directory because rename cannot cross file systems.
  const std::string temp = path + ".tmp-" + RandomSuffix();
  auto fd = CreateNew(temp, mode);
  if (!fd) return Fail(fd.error());
  auto written = WriteAll(fd->get(), temp, data);
  // The data is flushed before the rename, so that after a crash the name does not lead to content
  // that never reached the disk.
  if (written && ::fsync(fd->get()) != 0) written = Fail(os::SystemError("fsync", temp, errno));
  if (written) written = fd->Close(temp);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = Fail(os::SystemError("rename", temp, errno));
  }
  // Reached with an error from any step after creation; the target is then untouched and only the
  // temporary file is removed.
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace tidewell::sshmanager::internal
