/*
 * Opens the server's database after a chain of checks, each of which can end it with an error. A
 * file that exists must begin with SQLite's header before it is opened; a missing one is refused
 * or created, as the caller chose. The recorded migrations are then compared with those embedded
 * in this program: an unknown one means a newer schema, too few an older one.
 */
#include "ctl/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_error.h"
#include "db/migration_files.h"

namespace tidewell::ctl {
namespace {

bool Known(const std::string& version) {
  const auto files = db::MigrationFiles();
  return std::any_of(files.begin(), files.end(),
                     [&](const EmbeddedFile& f) { return f.path == version; });
}

// The greatest name in text order, used in messages only. It is the newest as long as numbers have
// equal width: "9_x" would sort after "10_x".
std::string Latest() {
  std::string latest;
  for (const auto& f : db::MigrationFiles()) latest = std::max(latest, std::string(f.path));
  return latest;
}

// The recorded migrations; none when the table is not there yet.
Result<std::vector<std::string>> Applied(db::DB& database) {
  auto conn = database.Acquire();
  if (!conn) return Fail(conn.error());
  // Asked first because preparing a SELECT on a table that does not exist is an error in SQLite,
  // not an empty result.
  auto exists = conn->Prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
  if (!exists) return Fail(exists.error());
  auto row = exists->Step();
  if (!row) return Fail(row.error());
  std::vector<std::string> out;
  if (!*row || exists->Int(0) == 0) return out;
  // The order makes the last element the highest version, which the message about an older schema
  // takes with back().
  auto stmt = conn->Prepare("SELECT version FROM schema_migrations ORDER BY version");
  if (!stmt) return Fail(stmt.error());
  for (;;) {
    auto next = stmt->Step();
    if (!next) return Fail(next.error());
    if (!*next) return out;
    out.push_back(stmt->Text(0));
  }
}

std::string NotTidewell(const std::string& path) {
  return "the file at " + path + " is not a Tidewell database";
}

// An existing file must begin as every SQLite database does: an empty file
// (or anything else) is not opened, so nothing is written into it.
Result<void> CheckSQLiteHeader(const std::string& path) {
  // The length is given because a view made from the literal alone would stop at the NUL and hold
  // 15 bytes, not 16.
  constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(os::SystemError("open", path, errno));
  std::string head(kMagic.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.gcount() != static_cast<std::streamsize>(kMagic.size()) || head != kMagic) {
    return Fail(NotTidewell(path));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<db::DB>> OpenServerDatabase(const config::Config& cfg, Missing missing) {
  const std::string path = cfg.DBPath();
  struct stat st {};
  const bool fresh = ::stat(path.c_str(), &st) != 0;
  if (fresh) {
    // Only ENOENT means that there is no file; a refused directory, say, must not lead to creating
    // a database.
    if (errno != ENOENT) return Fail(os::SystemError("stat", path, errno));
    if (missing == Missing::kRefuse) {
      return Fail("no database at " + path +
                  " (start the server once, or name its data directory with -data-dir or "
                  "TIDEWELL_DATA_DIR)");
    }
    if (auto made = cfg.EnsureDirs(); !made) return Fail(made.error());
  } else if (auto header = CheckSQLiteHeader(path); !header) {
    return Fail(header.error());
  }
  auto opened = db::DB::Open(path);
  if (!opened) return Fail(opened.error());
  auto applied = Applied(**opened);
  if (!applied) return Fail(Error::wrap("reading schema version", applied.error()));
  // Another program's SQLite file passes the header check but records no migration. This also
  // ensures that back() below has an element.
  if (!fresh && applied->empty()) return Fail(NotTidewell(path));
  for (const auto& version : *applied) {
    if (!Known(version)) {
      std::string message = "the database at " + path;
      message += " has migration " + version;
      message += ", newer than this tidewellctl knows (up to " + Latest() + ")";
      message += "; use the tidewellctl of the server's release";
      return Fail(message);
    }
  }
  // Only a database made just now gets the schema here; one the server
  // uses is upgraded by the server alone, which may be running its own
  // migrations at this moment.
  if (fresh) {
    if (auto migrated = (*opened)->RunMigrations(); !migrated) {
      return Fail(Error::wrap("running migrations", migrated.error()));
    }
  } else if (applied->size() < db::MigrationFiles().size()) {
    // Each recorded version is known by now, so a smaller count means that some migrations are
    // lacking.
    return Fail("the database at " + path + " has an older schema (up to " + applied->back() +
                ", this tidewellctl knows up to " + Latest() +
                "): start the server once to upgrade the database");
  }
  return std::move(*opened);
}

}  // namespace tidewell::ctl
