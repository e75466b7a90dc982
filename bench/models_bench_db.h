// Raw SQLite beside the repositories, for the repository benchmarks.
#pragma once

#include <sqlite3.h>

#include <string>

#include "bench_util.h"

namespace tidewell::bench {

// A bare connection with the pool's settings.
inline sqlite3* OpenRaw(const std::string& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database. NOMUTEX
  // leaves out SQLite's own locking, so only one thread at a time may use the handle.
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
    // The message is copied before sqlite3_free releases it, because Die still needs the text.
    std::string text = msg != nullptr ? msg : "?";
    sqlite3_free(msg);
    Die(std::string(sql) + ": " + text);
  }
}

// The caller owns the statement and must finalize it before closing the connection.
inline sqlite3_stmt* RawPrepare(sqlite3* handle, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(handle, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    Die(std::string(sql) + ": " + sqlite3_errmsg(handle));
  }
  return stmt;
}

inline void RawStepDone(sqlite3* handle, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) Die(sqlite3_errmsg(handle));
  // Resetting makes the statement ready to run again but keeps its bound values.
  sqlite3_reset(stmt);
}

}  // namespace tidewell::bench
