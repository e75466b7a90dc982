#include "common/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/system_error.h"

namespace tidewell::os {

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  // Linux releases the descriptor even when close fails, so a retry could
  // close one that another thread has opened since.
  if (const int fd = release(); fd >= 0) ::close(fd);
}

Result<void> UniqueFd::Close(std::string_view path) {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return Fail(SystemError("close", path, errno));
  return {};
}

}  // namespace tidewell::os
