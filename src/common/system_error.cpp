#include "common/system_error.h"

#include <cerrno>
#include <cstring>

namespace tidewell::os {

const Sentinel kNotExist{"no such file or directory"};

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns either `buf` or a static text, never
  // a shared buffer that another thread may overwrite.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  if (err == ENOENT) return Error::wrap(msg, kNotExist);
  msg += ": ";
  msg += ErrnoText(err);
  return Error(std::move(msg));
}

}  // namespace tidewell::os
