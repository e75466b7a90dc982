// An owned file descriptor.
#pragma once

#include <string_view>

#include "common/error.h"

namespace tidewell::os {

// Owns one file descriptor (or none, -1) and closes it when destroyed or
// given another. Moves transfer ownership; copies are not possible.
//
//   UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!fd.valid()) return Fail(SystemError("open", path, errno));
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership without closing.
  int release();
  // Closes the descriptor, if any; a close error is dropped.
  void reset();
  // Closes now and reports what the destructor would drop, as
  // "close <path>: <reason>". Owns nothing afterwards, even on error.
  Result<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

}  // namespace tidewell::os
