// A private scratch directory for the targets that need files, made once per
// process under $TMPDIR and removed when the process exits normally.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline const std::string& ScratchDir() {
  // Never destroyed, so the exit handler below can still read it.
  static const std::string& dir = *[] {
    const char* base = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                 "/tidewell-fuzz-XXXXXX");
    Check(::mkdtemp(path->data()) != nullptr);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return path;
  }();
  return dir;
}

// Replaces the file `name` in the scratch directory with `content`; gives its path.
inline std::string WriteScratchFile(std::string_view name, std::string_view content) {
  std::string path = ScratchDir() + "/" + std::string(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    Check(n > 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace tidewell::fuzz
