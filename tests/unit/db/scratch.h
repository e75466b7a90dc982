// A scratch folder and a migration source over real folders for the
// database tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"

namespace tidewell::db::testing {

// Owns a new folder under the system's temporary directory for as long as the object lives, and
// removes it with its contents afterwards. Copying is disabled because two owners would both
// remove the same folder.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-db-XXXXXX").string();
    // mkdtemp writes the generated name over the six X characters in place, so it needs a writable
    // buffer and not a constant string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    // The form with an error code does not throw on a failed removal, which matters inside a
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    // Lets callers pass names with folders in them, such as "m/0001_a.sql".
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // its path is returned. An existing file is replaced.
    std::ofstream(file) << text;
    return file;
  }

 private:
  std::string path_;
};

// Lists and reads a real folder below `root`; counts the reads.
class FolderSource : public MigrationSource {
 public:
  explicit FolderSource(std::string root) : root_(std::move(root)) {}

  Result<std::vector<Entry>> List(std::string_view dir) const override {
    std::error_code ec;
    std::vector<Entry> out;
    // A missing folder sets the error code and yields no entries, so the failure is reported after
    // the loop. Entries come in no fixed order, and subfolders are listed but not entered.
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/" + std::string(dir), ec)) {
      out.push_back({e.path().filename().string(), e.is_directory()});
    }
    if (ec) return Fail("open " + std::string(dir) + ": " + ec.message());
    return out;
  }

  Result<std::string> Read(std::string_view dir, std::string_view name) const override {
    // Counted before the file is opened, so failed attempts count too. The counter is mutable
    // because reading is const.
    ++reads_;
    std::ifstream in(root_ + "/" + std::string(dir) + "/" + std::string(name));
    if (!in) return Fail("open " + std::string(name) + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int reads() const { return reads_; }

 private:
  std::string root_;
  mutable int reads_ = 0;
};

// Runs `sql` and gives the first column of every row as text.
inline std::vector<std::string> Column(DB& db, const std::string& sql) {
  std::vector<std::string> out;
  auto conn = db.Acquire();
  if (!conn) return out;
  auto stmt = conn->Prepare(sql);
  // The error becomes the single returned row, so a comparison with expected rows shows it.
  if (!stmt) return {"prepare failed: " + stmt.error().message()};
  while (true) {
    auto row = stmt->Step();
    if (!row || !*row) break;
    out.push_back(stmt->Text(0));
  }
  return out;
}

}  // namespace tidewell::db::testing
