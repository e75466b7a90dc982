/*
 * Stores sync pairs and splits their exclude text into patterns. Both SELECTs are built from
 * kColumns and read through ReadPair, while Create and Update bind the fields of a SyncPair by
 * position to kInsert and kUpdate. A new column therefore has to be added to the column list, both
 * write statements, ReadPair and both argument lists together.
 */
#include "models/syncpair.h"

#include "common/unicode.h"
#include "models/row.h"

namespace tidewell::models {
namespace {

// ReadPair looks these names up, so a column dropped here breaks both reads.
constexpr std::string_view kColumns =
    "id, name, source_machine_id, source_path, dest_machine_id, dest_path, direction, "
    "rsync_flags, exclude_patterns, enabled, created_at";

const std::string kSelectAll = "SELECT " + std::string(kColumns) + " FROM sync_pairs ORDER BY name";
const std::string kSelectOne = "SELECT " + std::string(kColumns) + " FROM sync_pairs WHERE id = ?";

// Nine question marks, filled by position: Create must pass its fields in this column order.
constexpr std::string_view kInsert =
    "INSERT INTO sync_pairs (name, source_machine_id, source_path, dest_machine_id, dest_path, "
    "direction, rsync_flags, exclude_patterns, enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Keeps the column order of kInsert; the id comes last, as the tenth value.
constexpr std::string_view kUpdate =
    "UPDATE sync_pairs SET name = ?, source_machine_id = ?, source_path = ?, "
    "dest_machine_id = ?, dest_path = ?, direction = ?, rsync_flags = ?, exclude_patterns = ?, "
    "enabled = ? WHERE id = ?";

Result<SyncPair> ReadPair(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  SyncPair p;
  p.ID = r.Int64("id");
  p.Name = r.Text("name");
  p.SourceMachineID = r.OptInt64("source_machine_id");
  p.SourcePath = r.Text("source_path");
  p.DestMachineID = r.OptInt64("dest_machine_id");
  p.DestPath = r.Text("dest_path");
  p.Direction = r.Text("direction");
  p.RsyncFlags = r.Text("rsync_flags");
  p.ExcludePatterns = r.Text("exclude_patterns");
  p.Enabled = r.Bool("enabled");
  p.CreatedAt = r.TimeValue("created_at");
  if (r.error()) return Fail(*r.error());
  return p;
}

}  // namespace

std::vector<std::string> SyncPair::ExcludePatternsList() const {
  std::vector<std::string> out;
  std::string_view rest = ExcludePatterns;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    // Without a line break `end` is npos, and substr then takes all that is left. The text
    // "*.tmp\n\n cache/ \r\n" gives "*.tmp" and "cache/": the empty line is skipped, and the
    // carriage return goes with the blanks.
    std::string_view piece = unicode::TrimWhiteSpace(rest.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    // Drops the line break too; otherwise the next search would find it again at 0 and the loop
    // would not end.
    rest.remove_prefix(end + 1);
  }
  return out;
}

Result<int64_t> SyncPairRepository::Create(const SyncPair& p) const {
  return detail::ExecInsert(*db_, kInsert, p.Name, p.SourceMachineID, p.SourcePath, p.DestMachineID,
                            p.DestPath, p.Direction, p.RsyncFlags, p.ExcludePatterns, p.Enabled);
}

Result<std::vector<SyncPair>> SyncPairRepository::GetAll() const {
  auto q = detail::Prepare(*db_, kSelectAll);
  if (!q) return Fail(q.error());
  return detail::ReadAll<SyncPair>(q->stmt, ReadPair);
}

Result<SyncPair> SyncPairRepository::GetByID(int64_t id) const {
  auto q = detail::Prepare(*db_, kSelectOne);
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, id);
  return detail::ReadOne<SyncPair>(q->stmt, ReadPair);
}

Result<void> SyncPairRepository::Update(const SyncPair& p) const {
  return db::Exec(*db_, kUpdate, p.Name, p.SourceMachineID, p.SourcePath, p.DestMachineID,
                  p.DestPath, p.Direction, p.RsyncFlags, p.ExcludePatterns, p.Enabled, p.ID);
}

Result<void> SyncPairRepository::Delete(int64_t id) const {
  return db::Exec(*db_, "DELETE FROM sync_pairs WHERE id = ?", id);
}

}  // namespace tidewell::models
