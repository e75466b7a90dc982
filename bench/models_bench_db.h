// Scratch databases for the repository benchmarks: a folder that is removed
// at the end, a migrated database file in it, and a few raw SQLite helpers.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/db.h"

namespace tidewell::bench {

inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// A fresh folder under `parent` (the system's temporary folder when empty).
class ScratchDir {
 public:
  explicit ScratchDir(std::string parent) {
    if (parent.empty()) parent = std::filesystem::temp_directory_path().string();
    std::string tmpl = parent + "/tw-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp in " + parent + " failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Opens `path` through the pool and applies the real migrations.
inline std::unique_ptr<db::DB> OpenMigrated(const std::string& path) {
  auto opened = db::DB::Open(path);
  if (!opened) Die("open: " + opened.error().message());
  if (auto r = (*opened)->RunMigrations(); !r) Die("migrate: " + r.error().message());
  return std::move(*opened);
}

// A bare connection with the pool's settings.
inline sqlite3* OpenRaw(const std::string& path) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    Die("raw open failed");
  }
  sqlite3_busy_timeout(handle, 5000);
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    if (sqlite3_exec(handle, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Die(sqlite3_errmsg(handle));
    }
  }
  return handle;
}

inline void RawExec(sqlite3* handle, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(handle, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg != nullptr ? msg : "?";
    sqlite3_free(msg);
    Die(std::string(sql) + ": " + text);
  }
}

inline sqlite3_stmt* RawPrepare(sqlite3* handle, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(handle, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    Die(std::string(sql) + ": " + sqlite3_errmsg(handle));
  }
  return stmt;
}

inline void RawStepDone(sqlite3* handle, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) Die(sqlite3_errmsg(handle));
  sqlite3_reset(stmt);
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace tidewell::bench
