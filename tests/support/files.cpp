/*
 * Moves whole files to and from strings in binary mode, so bytes pass unchanged, and reads mode
 * bits.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tidewell::testing {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  // The mask drops the file type: a regular file's 0100644 becomes 0644, while set-uid, set-gid
  // and sticky bits stay.
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace tidewell::testing
