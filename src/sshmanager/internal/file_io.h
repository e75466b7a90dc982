// File-system steps of the key store, with errors in the form
// "<operation> <path>: <reason>".
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"
#include "sshmanager/internal/secret.h"

namespace tidewell::sshmanager::internal {

// Reads a whole file of at most 1 MiB (key files are a few hundred bytes).
Result<SecretString> ReadFile(const std::string& path);

// Writes `data` as the whole content of `path`; a new file gets `mode`, an
// existing one keeps its mode.
Result<void> WriteFileReplacing(const std::string& path, std::string_view data, mode_t mode);

}  // namespace tidewell::sshmanager::internal
