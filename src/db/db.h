// The SQLite database: a pool of connections to one file, prepared-statement
// caching per connection, and the schema migrations.
//
// Every connection is opened with WAL journaling, enforced foreign keys and a
// 5000 ms busy time-out before first use. A caller borrows a connection for
// the length of one operation (or one transaction) and gives it back by
// letting the Conn go out of scope:
//
//   auto conn = db.Acquire();
//   if (!conn) return Fail(conn.error());
//   auto stmt = conn->Prepare("SELECT name FROM machines WHERE id = ?");
//   if (!stmt) return Fail(stmt.error());
//   stmt->Bind(1, id);
//   auto row = stmt->Step();   // Result<bool>: true when a row is there
//
// DB is safe for use from any number of threads; a Conn and its statements
// belong to one thread at a time. A statement must not outlive the Conn it
// came from: it points into that connection's cache, so destroy (or let go
// out of scope) every Stmt before its Conn, and keep neither in a longer-
// lived object.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace tidewell::db {

// GetByID-style lookups that find no row give exactly this error.
extern const Sentinel kNoRows;
// Acquire after Close gives exactly this error.
extern const Sentinel kClosed;
// A statement refused because it would break a reference between rows (a
// delete of a row that others still name, an insert naming a missing row) has
// this as its cause; the message stays SQLite's own.
extern const Sentinel kForeignKeyViolation;

// A statement taken from a connection's cache. On destruction it is reset and
// its bindings cleared, ready for the next borrower. It must be destroyed
// before the Conn that prepared it, which owns the underlying statement.
class Stmt {
 public:
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in SQLite.
  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  Stmt& Bind(int index, bool value) { return Bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Stmt& Bind(int index, std::string_view value);
  Stmt& Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
  Stmt& Bind(int index, const std::string& value) { return Bind(index, std::string_view(value)); }
  // A time is bound in the parameter form of common/time.
  Stmt& Bind(int index, Time value);
  Stmt& BindNull(int index);
  template <typename T>
  Stmt& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : BindNull(index);
  }

  // Binds every argument in order, starting at parameter 1.
  template <typename... Args>
  Stmt& BindAll(const Args&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // Makes the statement ready to run again, as needed before rebinding a
  // statement that has been stepped. Bindings stay until replaced.
  void Reset();

  // Advances to the next row: true when one is there, false when done.
  Result<bool> Step();
  // Runs the statement to completion, ignoring rows.
  Result<void> Exec();

  bool IsNull(int column) const;
  int64_t Int(int column) const;
  std::string Text(int column) const;
  // The column's storage class: SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL...
  int Type(int column) const;

 private:
  friend class Conn;
  Stmt(sqlite3_stmt* stmt, sqlite3* handle, bool* in_use);
  sqlite3_stmt* stmt_;
  sqlite3* handle_;
  // The cache slot's busy flag, or null for a one-off statement that this
  // object finalizes itself.
  bool* in_use_;
  // A bind failure is kept and reported by the next Step or Exec.
  std::optional<Error> bind_error_;
};

class Pool;

// One pooled connection, lent out for the lifetime of this object.
class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&&) = delete;
  ~Conn();

  // A statement from this connection's cache, prepared on first use.
  Result<Stmt> Prepare(std::string_view sql);
  // Runs one or more statements that take no parameters.
  Result<void> ExecScript(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  int64_t Changes() const;
  int64_t LastInsertId() const;

  sqlite3* raw() const;

  // The pooled sqlite3 connection with its statement cache.
  struct Handle;

 private:
  friend class DB;
  Conn(Pool* pool, std::unique_ptr<Handle> handle);
  Pool* pool_;
  std::unique_ptr<Handle> handle_;
};

// A transaction on one connection: BEGIN IMMEDIATE on creation, ROLLBACK on
// destruction unless Commit succeeded.
class Tx {
 public:
  static Result<Tx> Begin(Conn& conn);
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Result<void> Commit();

 private:
  explicit Tx(Conn* conn) : conn_(conn) {}
  Conn* conn_;
};

// A source of migration scripts: a folder that can be listed and read.
class MigrationSource {
 public:
  struct Entry {
    std::string name;
    bool is_dir = false;
  };
  virtual ~MigrationSource() = default;
  virtual Result<std::vector<Entry>> List(std::string_view dir) const = 0;
  virtual Result<std::string> Read(std::string_view dir, std::string_view name) const = 0;
};

class DB {
 public:
  // Creates the file's folder (0700) and a missing database file (0600, so
  // that its -wal and -shm files are 0600 too), then opens the first
  // connection. A database, -wal or -shm file that cannot be opened for
  // writing, or a folder that cannot be written, fails with the path and the
  // system's reason ("open /srv/app.db: permission denied").
  static Result<std::unique_ptr<DB>> Open(const std::string& path);

  // Only Open can make the key, so only Open constructs a DB.
  class Key {
    friend class DB;
    Key() = default;
  };
  DB(Key, std::string path);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Applies the scripts built into the program.
  Result<void> RunMigrations();
  // Applies the *.sql files of `dir` in `source`, in byte order of name,
  // each once; applied names are recorded in schema_migrations.
  Result<void> RunMigrationsFrom(const MigrationSource& source, std::string_view dir);

  // Borrows a connection, opening a new one when none is idle.
  Result<Conn> Acquire();

  // Closes every idle connection and each borrowed one when it comes back;
  // later Acquire calls fail with kClosed. Gives the first close error.
  Result<void> Close();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<Pool> pool_;
};

// Runs a single statement with the given arguments on a borrowed connection:
// the common case of repositories.
template <typename... Args>
Result<void> Exec(DB& db, std::string_view sql, const Args&... args) {
  auto conn = db.Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->Prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->BindAll(args...);
  return stmt->Exec();
}

}  // namespace tidewell::db
