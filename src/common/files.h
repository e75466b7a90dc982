// File-system steps with errors in the form "<op> <path>: <reason>".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"

namespace tidewell::os {

// mkdir -p: creates the folder `path` (cleaned lexically first) and its
// missing parents with `mode`. Folders that exist keep their mode, also when
// another process makes them at the same time. Something else in the way
// gives "mkdir <that path>: not a directory"; a failed mkdir names the
// folder it could not make ("mkdir /srv/a: permission denied").
Result<void> MakeDirs(std::string_view path, mode_t mode);

inline constexpr size_t kNoSizeLimit = std::numeric_limits<size_t>::max();

// The whole content of the file at `path`. A missing file gives
// "open <path>: no such file or directory", recognisable as kNotExist; a
// file of more than `maxSize` bytes gives "read <path>: file too large".
Result<std::string> ReadFile(const std::string& path, size_t maxSize = kNoSizeLimit);

// ReadFile for content that must not linger in memory: `append` gets the
// pieces in order, and the read buffer is wiped before it is released.
Result<void> ReadFileTo(const std::string& path, size_t maxSize,
                        const std::function<void(std::string_view)>& append);

// Creates a file that must not exist yet (a symbolic link counts as
// existing) with exactly `mode`, open for writing.
Result<UniqueFd> CreateNew(const std::string& path, mode_t mode);

Result<void> WriteAll(int fd, std::string_view path, std::span<const char> data);

// Writes `data` to a fresh file beside `path` with `mode`, then renames it
// over `path`, so readers see the old or the new content, never a part.
// With `durable` the content reaches the disk before the rename; without,
// a crash may leave the old content or an empty file (for data that is
// written again soon anyway).
Result<void> WriteFileAtomically(const std::string& path, std::span<const char> data, mode_t mode,
                                 bool durable = true);

}  // namespace tidewell::os
