/*
 * Lends out SQLite connections from a pool and turns SQLite's result codes into Error values.
 * DB::Open prepares the folder and the files, then borrows one connection to prove that the
 * database opens; Acquire takes an idle connection or opens another, and the destructor of Conn
 * hands it back. Each connection carries its own cache of prepared statements, whose busy flags
 * are shared with the Stmt objects lent from it. Lifetimes therefore nest: Stmt and Tx end before
 * their Conn, and Conn before the DB. The pool's mutex guards only the idle list and the closed
 * flag, not the work done on a connection.
 */
#include "db/db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "common/files.h"
#include "common/mutex.h"
#include "common/system_error.h"
#include "common/unique_fd.h"

namespace tidewell::db {

const Sentinel kNoRows{"sql: no rows in result set"};
const Sentinel kClosed{"sql: database is closed"};
const Sentinel kForeignKeyViolation{"sql: foreign key constraint failed"};

namespace {

// Reads the error state of the connection, which the next SQLite call on it may overwrite, so call
// this straight after the failure. The handle is null when sqlite3_open_v2 could not allocate one.
Error SqliteError(sqlite3* handle) {
  if (handle == nullptr) return Error("out of memory");
  if (sqlite3_extended_errcode(handle) == SQLITE_CONSTRAINT_FOREIGNKEY) {
    return Error::withCause(sqlite3_errmsg(handle), kForeignKeyViolation);
  }
  return Error(sqlite3_errmsg(handle));
}

Error SqliteError(int rc) { return Error(sqlite3_errstr(rc)); }

// SQLite would create the database file 0644 less the umask, and it gives
// the -wal and -shm files the mode of the database file: made first, 0600,
// all three stay private. An existing file (or whatever else is at the path)
// is left as it is.
Result<void> CreatePrivateFile(const std::string& path) {
  // O_EXCL makes creation and the test for an existing file one step: if another process gets
  // there first, this call sees EEXIST and leaves that file alone. The new file is closed empty,
  // which SQLite accepts as a new database.
  const os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid()) return {};
  if (errno == EEXIST) return {};
  return Fail(os::SystemError("creating", path, errno));
}

// SQLite tells of a database it may not open or write only "unable to open
// database file", without the path or the reason (files restored as root
// are a common cause). The file, its -wal and -shm files where they exist,
// and the folder SQLite makes and removes them in are tried first, so a
// failure names the path and the system's reason.
Result<void> CheckUsable(const std::string& path) {
  // Has to run before this DB opens a connection: closing any descriptor of a file drops the POSIX
  // locks the process holds on it, and SQLite relies on such locks. A missing -wal or -shm file is
  // normal, a missing database file is not.
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    const os::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.valid() || (errno == ENOENT && file != path)) continue;
    return Fail(os::SystemError("open", file, errno));
  }
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // Making or removing a file in a folder takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return Fail(os::SystemError("writing in folder", dir, errno));
  }
  return {};
}

}  // namespace

// ---- Stmt ----

Stmt::Stmt(sqlite3_stmt* stmt, sqlite3* handle, bool* in_use)
    : stmt_(stmt), handle_(handle), in_use_(in_use) {}

// Both pointers are cleared in the source. Clearing in_use_ alone would make the source look like
// a one-off statement, and its destructor would finalize what the new object still uses.
Stmt::Stmt(Stmt&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      handle_(other.handle_),
      in_use_(std::exchange(other.in_use_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset ends the run, so a half-read query no longer holds its read transaction open; it keeps
  // the bindings, which need a call of their own. The busy flag is released last, once the
  // statement is ready for reuse.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

Stmt& Stmt::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  // The first failure is kept, so a chain of Bind calls reports the cause and not a later
  // consequence.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = SqliteError(handle_);
  return *this;
}

Stmt& Stmt::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text before the call returns. The overload for Time
  // depends on this, since it passes a temporary string.
  int rc =
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = SqliteError(handle_);
  return *this;
}

Stmt& Stmt::Bind(int index, Time value) { return Bind(index, FormatDbTime(value)); }

Stmt& Stmt::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = SqliteError(handle_);
  return *this;
}

// Also forgets a stored bind error; without that, every later Step would go on failing with it.
void Stmt::Reset() {
  sqlite3_reset(stmt_);
  bind_error_.reset();
}

Result<bool> Stmt::Step() {
  if (bind_error_) return Fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(SqliteError(handle_));
}

Result<void> Stmt::Exec() {
  for (;;) {
    auto row = Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
  }
}

bool Stmt::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Stmt::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
int Stmt::Type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string Stmt::Text(int column) const {
  // The text is fetched before its length, because the fetch may convert the value and so change
  // the byte count. SQL NULL gives an empty string; use IsNull to tell the two apart.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(n));
}

// ---- connections and the pool ----

struct Conn::Handle {
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  sqlite3* db = nullptr;
  // Keyed by SQL text; node-based so the in_use flags keep their address.
  std::unordered_map<std::string, Cached> cache;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Statements are finalized before the connection they belong to. `db` may be null after a failed
  // open or after Pool::Close, and closing null does nothing.
  ~Handle() {
    for (auto& [sql, c] : cache) sqlite3_finalize(c.stmt);
    sqlite3_close_v2(db);
  }
};

class Pool {
 public:
  explicit Pool(std::string path) : path_(std::move(path)) {}

  Result<std::unique_ptr<Conn::Handle>> Take() {
    {
      MutexLock lock(mu_);
      if (closed_) return Fail(kClosed);
      if (!idle_.empty()) {
        // Takes the connection returned last, whose statement cache is the most recently used.
        auto h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    // Opened outside the lock, since it can wait on a busy database and would hold up the other
    // threads. There is no upper limit on connections. If Close runs meanwhile, the new connection
    // is still lent out and is closed when it comes back.
    return OpenHandle();
  }

  void Give(std::unique_ptr<Conn::Handle> h) {
    MutexLock lock(mu_);
    if (closed_) return;  // dropping it closes the connection
    idle_.push_back(std::move(h));
  }

  Result<void> Close() {
    std::vector<std::unique_ptr<Conn::Handle>> idle;
    {
      MutexLock lock(mu_);
      closed_ = true;
      // The list is emptied under the lock and the connections are closed after it. A second Close
      // finds nothing to do and succeeds, so the destructor of DB may follow an explicit Close.
      idle.swap(idle_);
    }
    for (auto& h : idle) {
      // sqlite3_close refuses a connection that still has statements, so the cache goes first.
      for (auto& [sql, c] : h->cache) sqlite3_finalize(c.stmt);
      h->cache.clear();
      int rc = sqlite3_close(h->db);
      // Cleared so that the destructor of Handle does not close it again. When an error returns
      // early, the remaining handles are closed by their destructors.
      h->db = nullptr;
      if (rc != SQLITE_OK) return Fail(SqliteError(rc));
    }
    return {};
  }

 private:
  Result<std::unique_ptr<Conn::Handle>> OpenHandle() {
    auto h = std::make_unique<Conn::Handle>();
    int rc =
        sqlite3_open_v2(path_.c_str(), &h->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return Fail(SqliteError(h->db));
    sqlite3_busy_timeout(h->db, 5000);
    sqlite3_extended_result_codes(h->db, 1);
    // Foreign key enforcement is a setting of the connection, not of the file, so each new
    // connection has to turn it on.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
      if (sqlite3_exec(h->db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Fail(SqliteError(h->db));
      }
    }
    return h;
  }

  std::string path_;
  Mutex mu_;
  std::vector<std::unique_ptr<Conn::Handle>> idle_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

Conn::Conn(Pool* pool, std::unique_ptr<Handle> handle) : pool_(pool), handle_(std::move(handle)) {}

Conn::Conn(Conn&& other) noexcept : pool_(other.pool_), handle_(std::move(other.handle_)) {}

Conn::~Conn() {
  // A moved-from Conn has no handle and returns nothing to the pool.
  if (handle_) pool_->Give(std::move(handle_));
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  auto it = handle_->cache.find(std::string(sql));
  if (it != handle_->cache.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Stmt(it->second.stmt, handle_->db, &it->second.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(handle_->db, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(SqliteError(handle_->db));
  if (it != handle_->cache.end()) {
    // The cached copy is busy (a nested use): this one lives on its own.
    return Stmt(stmt, handle_->db, nullptr);
  }
  // The slot is added only after the statement has compiled, so SQL that fails to compile leaves
  // no entry behind.
  auto& slot = handle_->cache[std::string(sql)];
  slot.stmt = stmt;
  slot.in_use = true;
  return Stmt(stmt, handle_->db, &slot.in_use);
}

Result<void> Conn::ExecScript(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. When a statement
  // fails, those before it stay in effect unless the caller has wrapped the script in a
  // transaction.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(handle_->db, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error err(msg != nullptr ? msg : sqlite3_errstr(rc));
  // SQLite allocated the message, so it is freed with sqlite3_free, after the Error has been built
  // from it.
  sqlite3_free(msg);
  return Fail(std::move(err));
}

int64_t Conn::Changes() const { return sqlite3_changes64(handle_->db); }
int64_t Conn::LastInsertId() const { return sqlite3_last_insert_rowid(handle_->db); }
sqlite3* Conn::raw() const { return handle_->db; }

// ---- transactions ----

Result<Tx> Tx::Begin(Conn& conn) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not at the first write, halfway through. The Tx keeps the address of `conn`, which must
  // neither move nor end before it.
  auto stmt = conn.Prepare("BEGIN IMMEDIATE");
  if (!stmt) return Fail(stmt.error());
  if (auto r = stmt->Exec(); !r) return Fail(r.error());
  return Tx(&conn);
}

Tx::Tx(Tx&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Tx::~Tx() {
  // Null after a successful Commit or a move: there is nothing to roll back.
  if (conn_ == nullptr) return;
  // sqlite may already have rolled back on some errors; ROLLBACK then fails
  // harmlessly.
  if (auto stmt = conn_->Prepare("ROLLBACK")) (void)stmt->Exec();
}

Result<void> Tx::Commit() {
  auto stmt = conn_->Prepare("COMMIT");
  if (!stmt) return Fail(stmt.error());
  if (auto r = stmt->Exec(); !r) return Fail(r.error());
  // Reached only on success. After a failed COMMIT the pointer stays set, so the destructor rolls
  // back.
  conn_ = nullptr;
  return {};
}

// ---- DB ----

DB::DB(Key, std::string path) : path_(std::move(path)), pool_(std::make_unique<Pool>(path_)) {}

// The destructor has no way to report a close error; call Close first if it matters.
DB::~DB() { (void)Close(); }

Result<std::unique_ptr<DB>> DB::Open(const std::string& path) {
  if (auto r = os::MakeDirs(std::filesystem::path(path).parent_path().string(), 0700); !r)
    return Fail(r.error());
  if (auto r = CreatePrivateFile(path); !r) return Fail(r.error());
  if (auto r = CheckUsable(path); !r) return Fail(r.error());
  auto db = std::make_unique<DB>(Key{}, path);
  // The first statement also opens the first connection, so a file that
  // cannot be opened fails here.
  {
    auto conn = db->Acquire();
    if (!conn) return Fail(Error::wrap("enabling foreign_keys", conn.error()));
    if (auto r = conn->ExecScript("PRAGMA foreign_keys = ON"); !r) {
      return Fail(Error::wrap("enabling foreign_keys", r.error()));
    }
  }
  return db;
}

Result<Conn> DB::Acquire() {
  auto h = pool_->Take();
  if (!h) return Fail(h.error());
  return Conn(pool_.get(), std::move(*h));
}

Result<void> DB::Close() { return pool_->Close(); }

}  // namespace tidewell::db
