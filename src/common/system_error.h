// The words of system errors, in the one form every error of the program
// uses: "<op> <path>: <reason>", the reason lower-cased
// ("open /etc/x: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::os {

// The cause of every SystemError for ENOENT: `err.is(kNotExist)` tells a
// missing file from other failures without comparing texts.
extern const Sentinel kNotExist;  // "no such file or directory"

// The system's description of errno value `err` with its first letter
// lower-cased. Safe to call from any thread (strerror is not).
std::string ErrnoText(int err);

// "<op> <path>: <ErrnoText(err)>"; without the path and its blank when
// `path` is empty ("getwd: permission denied"). ENOENT carries kNotExist.
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace tidewell::os
