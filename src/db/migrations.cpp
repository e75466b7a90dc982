// The schema migration runner.
#include <algorithm>

#include "db/db.h"
#include "db/migration_files.h"

namespace tidewell::db {
namespace {

// The scripts built into the program, as one flat folder "migrations".
class EmbeddedSource : public MigrationSource {
 public:
  Result<std::vector<Entry>> List(std::string_view dir) const override {
    if (dir != "migrations") return Fail("open " + std::string(dir) + ": no such directory");
    std::vector<Entry> out;
    // The path of an embedded file serves as its name, and Read looks it up by the same value.
    for (const auto& f : MigrationFiles()) out.push_back({std::string(f.path), false});
    return out;
  }
  Result<std::string> Read(std::string_view dir, std::string_view name) const override {
    if (dir == "migrations") {
      for (const auto& f : MigrationFiles()) {
        if (f.path == name) return std::string(f.data);
      }
    }
    return Fail("open " + std::string(dir) + "/" + std::string(name) + ": file does not exist");
  }
};

// The version column is the primary key, so there is at most one row and a single step answers the
// question. The statement returns to the cache on exit and is reused for the next name.
bool IsApplied(Conn& conn, const std::string& name) {
  auto stmt = conn.Prepare("SELECT 1 FROM schema_migrations WHERE version = ?");
  if (!stmt) return false;
  stmt->Bind(1, name);
  auto row = stmt->Step();
  return row && *row;
}

}  // namespace

// The temporary source lives until the call returns, long enough for the reference.
Result<void> DB::RunMigrations() { return RunMigrationsFrom(EmbeddedSource(), "migrations"); }

Result<void> DB::RunMigrationsFrom(const MigrationSource& source, std::string_view dir) {
  auto entries = source.List(dir);
  if (!entries) return Fail(Error::wrap("reading migrations dir", entries.error()));
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (!e.is_dir && e.name.ends_with(".sql")) names.push_back(e.name);
  }
  // The order is by bytes, not by number: "10_b.sql" sorts before "2_a.sql", so numbered names
  // need leading zeros to run in numeric order.
  std::sort(names.begin(), names.end());

  auto conn = Acquire();
  if (!conn) return Fail(Error::wrap("creating schema_migrations table", conn.error()));
  // This runs on each start and leaves an existing table alone. It has to come before the loop,
  // which queries the table for each name.
  if (auto r = conn->ExecScript(
          "CREATE TABLE IF NOT EXISTS schema_migrations ("
          "version TEXT PRIMARY KEY, applied_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !r) {
    return Fail(Error::wrap("creating schema_migrations table", r.error()));
  }

  // The first failure ends the run, so no script is applied after one that failed. Scripts
  // recorded before it are skipped next time.
  for (const auto& name : names) {
    if (IsApplied(*conn, name)) continue;
    auto text = source.Read(dir, name);
    if (!text) return Fail(Error::wrap("reading migration " + name, text.error()));
    if (auto r = conn->ExecScript(*text); !r) {
      return Fail(Error::wrap("applying migration " + name, r.error()));
    }
    // The name is recorded only once its script has succeeded, and applied_at fills itself from
    // the column default.
    auto record = conn->Prepare("INSERT INTO schema_migrations (version) VALUES (?)");
    if (!record) return Fail(Error::wrap("recording migration " + name, record.error()));
    record->Bind(1, name);
    if (auto r = record->Exec(); !r) {
      return Fail(Error::wrap("recording migration " + name, r.error()));
    }
  }
  return {};
}

}  // namespace tidewell::db
