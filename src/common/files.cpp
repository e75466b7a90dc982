/*
 * Wraps POSIX file calls so that each failure comes back as a Result naming the operation and
 * path. Reading goes through ReadFileTo, which hands over pieces from a fixed buffer; ReadFile
 * merely collects them. Atomic writing chains CreateNew, WriteAll, an optional fsync, close and
 * rename, and a failure along that chain stops the later steps. No state is shared between calls.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/path.h"
#include "common/system_error.h"
#include "common/unique_fd.h"

namespace tidewell::os {
namespace {

// A name part others cannot guess, so a temporary file is not waited for.
std::string RandomSuffix() {
  // Eight random bytes give 16 hexadecimal digits; if they cannot be drawn, the process ID stands
  // in, which is the same on each call.
  unsigned char raw[8];
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    return std::to_string(::getpid());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` is clean: no ".", no doubled or trailing separators.
Result<void> MakeCleanDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder here.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  // Recursion climbs to the nearest existing ancestor, then creates folders on the way back. With
  // only /srv present, "/srv/a/b" makes /srv/a first. A slash at index 0 ends the climb, since the
  // parent is the root.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = MakeCleanDirs(path.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first because the stat inside IsDir may overwrite errno.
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

Result<void> ReadFileTo(const std::string& path, size_t maxSize,
                        const std::function<void(std::string_view)>& append) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(SystemError("open", path, errno));
  std::array<char, 4096> buf{};
  Result<void> result;
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Fail(SystemError("read", path, errno));
      break;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    // Checked before append, so bytes past the limit are not handed over, though earlier pieces
    // already were. With a limit of 5000 and reads of 4096 and 1904 bytes, append sees the first
    // piece and then the call fails.
    if (total > maxSize) {
      result = Fail("read " + path + ": file too large");
      break;
    }
    append(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::explicit_bzero(buf.data(), buf.size());
  return result;
}

Result<std::string> ReadFile(const std::string& path, size_t maxSize) {
  std::string content;
  auto read =
      ReadFileTo(path, maxSize, [&content](std::string_view piece) { content.append(piece); });
  if (!read) return Fail(read.error());
  return content;
}

Result<UniqueFd> CreateNew(const std::string& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(SystemError("open", path, errno));
  // The umask may have taken bits away; the mode is part of the contract.
  if (::fchmod(fd.get(), mode) != 0) return Fail(SystemError("chmod", path, errno));
  return fd;
}

Result<void> WriteAll(int fd, std::string_view path, std::span<const char> data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may accept only part of the data, so each round continues from `done`; an interrupted
    // call is simply repeated.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> WriteFileAtomically(const std::string& path, std::span<const char> data, mode_t mode,
                                 bool durable) {
  // Staying in the same folder keeps the temporary file on the file system of `path`, which rename
  // requires.
  const std::string temp = path + ".tmp-" + RandomSuffix();
  auto fd = CreateNew(temp, mode);
  if (!fd) return Fail(fd.error());
  auto written = WriteAll(fd->get(), temp, data);
  if (written && durable && ::fsync(fd->get()) != 0) {
    written = Fail(SystemError("fsync", temp, errno));
  }
  // Closing comes before the rename so that an error reported by close still leaves the old file
  // in place.
  if (written) written = fd->Close(temp);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = Fail(SystemError("rename", temp, errno));
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace tidewell::os
