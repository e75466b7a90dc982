/*
 * Writes a backup folder holding a checked copy of the database and a copy of the ssh folder.
 * WriteBackup narrows the umask, makes the folder, then runs CopyDatabase and CopyTree in turn,
 * and the first failure ends the work. CopyTree walks the source twice, once for contents and once
 * for modes, and adds its counts to the report that WriteBackup returns.
 */
#include "ctl/backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "common/system_error.h"

namespace tidewell::ctl {
namespace {

namespace fs = std::filesystem;

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  // The umask belongs to the whole process, so files made by other threads are affected as well
  // while the object lives.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

struct FinishBackup {
  void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};

Error SqliteError(std::string_view what, sqlite3* db) {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// std::filesystem reports errno values; they read as every other system error.
Error FsError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return os::SystemError(op, path.string(), ec.value());
}

Result<void> CopyDatabase(db::DB& source, const std::string& target) {
  // Declared first and so destroyed last: the source connection must outlive the backup object
  // that reads from it.
  auto conn = source.Acquire();
  if (!conn) return Fail(conn.error());
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails. Owning it before the check closes it on
  // every path and keeps it alive for the error text.
  DbHandle dest(raw);
  if (opened != SQLITE_OK) return Fail(SqliteError("opening " + target, dest.get()));
  std::unique_ptr<sqlite3_backup, FinishBackup> backup(
      sqlite3_backup_init(dest.get(), "main", conn->raw(), "main"));
  // SQLite records a failed start on the destination connection, so the message is read from
  // there.
  if (!backup) return Fail(SqliteError("starting the backup", dest.get()));
  // All pages in one step: one read transaction, so one snapshot. Under WAL
  // the server's writers carry on meanwhile; a lock held by a checkpoint or a
  // schema change is waited out.
  for (;;) {
    const int rc = sqlite3_backup_step(backup.get(), -1);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      return Fail(SqliteError("copying the database", dest.get()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // release() gives up ownership first, so the deleter does not finish the same backup twice. The
  // result still matters after the last step, as finishing reports errors met on the way.
  if (sqlite3_backup_finish(backup.release()) != SQLITE_OK) {
    return Fail(SqliteError("copying the database", dest.get()));
  }
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(dest.get(), "PRAGMA integrity_check", -1, &raw_stmt, nullptr) !=
      SQLITE_OK) {
    return Fail(SqliteError("checking the copy", dest.get()));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(raw_stmt, sqlite3_finalize);
  if (sqlite3_step(check.get()) != SQLITE_ROW)
    return Fail(SqliteError("checking the copy", dest.get()));
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  const std::string result = verdict != nullptr ? verdict : "";
  if (result != "ok") return Fail("the copy of the database fails its integrity check: " + result);
  return {};
}

Result<void> CopyTree(const fs::path& from, const fs::path& to, BackupReport& report) {
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists; that case is
  // turned into file_exists, so the copy never merges into an older folder.
  if (!fs::create_directory(to, ec))
    return Fail(FsError("mkdir", to, ec ? ec : std::make_error_code(std::errc::file_exists)));
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), from, ec);
    if (ec) break;
    const fs::path target = to / rel;
    // Looks at the entry itself, so a link is handled as a link and not as the file or folder it
    // points to.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      fs::copy_symlink(it->path(), target, ec);
      if (ec) return Fail(FsError("copying", it->path(), ec));
      ++report.files;
      continue;
    }
    if (fs::is_directory(st)) {
      fs::create_directory(target, ec);
      ++report.dirs;
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(it->path(), target, ec);
      ++report.files;
    } else {
      continue;  // sockets and the like are no state worth keeping
    }
    if (ec) return Fail(FsError("copying", it->path(), ec));
  }
  // The loop also ends when an iterator call or a lookup fails, so only this check tells a
  // finished walk from a broken one.
  if (ec) return Fail(FsError("reading", from, ec));
  // Modes last, deepest first, so that no folder closes before it is filled.
  std::vector<std::pair<fs::path, fs::perms>> modes;
  modes.emplace_back(to, fs::status(from, ec).permissions());
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    // Links are left out because fs::permissions follows them and would change the mode of
    // whatever they point to.
    if (ec || fs::is_symlink(st) || !(fs::is_directory(st) || fs::is_regular_file(st))) continue;
    modes.emplace_back(to / fs::relative(it->path(), from, ec), st.permissions());
  }
  if (ec) return Fail(FsError("reading", from, ec));
  // The walk lists a folder before its contents, with the root first, so the reverse order sets
  // "a/key", then "a", then the root. A folder that lost its search permission early would block
  // the changes below it.
  for (auto m = modes.rbegin(); m != modes.rend(); ++m) {
    fs::permissions(m->first, m->second, fs::perm_options::replace, ec);
    if (ec) return Fail(FsError("chmod", m->first, ec));
  }
  return {};
}

}  // namespace

Result<BackupReport> WriteBackup(db::DB& source, const std::string& sshDir,
                                 const std::string& dir) {
  // Keys and the database stay private while they are written.
  ScopedUmask privately(077);
  // mkdir refuses an existing path, so a backup starts in an empty folder. After a later failure
  // the folder stays, and a second try with the same name is refused here.
  if (::mkdir(dir.c_str(), 0700) != 0) return Fail(os::SystemError("mkdir", dir, errno));

  BackupReport report;
  const std::string dbCopy = dir + "/app.db";
  if (auto copied = CopyDatabase(source, dbCopy); !copied) {
    return Fail(Error::wrap("backing up the database", copied.error()));
  }
  std::error_code ec;
  report.dbBytes = static_cast<int64_t>(fs::file_size(dbCopy, ec));

  // A missing folder leaves both counts at 0. A link at this path counts as present even when its
  // target is gone, so it goes to CopyTree instead of being skipped.
  if (fs::exists(fs::symlink_status(sshDir, ec))) {
    if (auto copied = CopyTree(sshDir, dir + "/ssh", report); !copied) {
      return Fail(Error::wrap("backing up " + sshDir, copied.error()));
    }
  }
  return report;
}

}  // namespace tidewell::ctl
