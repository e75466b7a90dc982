/*
 * Makes a uniquely named folder and deletes its whole tree on destruction; paths inside it are
 * joined onto its canonical path.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "support/files.h"

namespace tidewell::testing {

ScratchDir::ScratchDir(std::string_view prefix, const std::string& parent) {
  const std::string base =
      parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
  std::string tmpl = base + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the six X's in place, so `tmpl` must be writable and holds the real name
  // afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp in " + base + " failed");
  // Resolving links here keeps the path equal to what code reports after resolving it itself.
  path_ = std::filesystem::canonical(tmpl).string();
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string ScratchDir::Write(std::string_view name, std::string_view text) const {
  const std::string file = *this / name;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  WriteFile(file, text);
  return file;
}

}  // namespace tidewell::testing
