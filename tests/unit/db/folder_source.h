// A migration source over real folders for the database tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"

namespace tidewell::db::testing {

// Lists and reads a real folder below `root`; counts the reads.
class FolderSource : public MigrationSource {
 public:
  explicit FolderSource(std::string root) : root_(std::move(root)) {}

  Result<std::vector<Entry>> List(std::string_view dir) const override {
    std::error_code ec;
    std::vector<Entry> out;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/" + std::string(dir), ec)) {
      out.push_back({e.path().filename().string(), e.is_directory()});
    }
    if (ec) return Fail("open " + std::string(dir) + ": " + ec.message());
    return out;
  }

  Result<std::string> Read(std::string_view dir, std::string_view name) const override {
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

}  // namespace tidewell::db::testing
