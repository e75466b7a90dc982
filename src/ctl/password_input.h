// Reading a new password from the operator.
#pragma once

#include <string>

#include "common/error.h"

namespace tidewell::ctl {

// From a terminal on `fd`: prompts on standard error, reads twice with the
// echo turned off (put back on every way out) and fails when the two differ.
// From anything else (a pipe, a file): the first line, without its line end.
// An empty password is refused.
Result<std::string> ReadNewPassword(int fd);

}  // namespace tidewell::ctl
