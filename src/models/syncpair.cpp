#include "models/syncpair.h"

#include "models/row.h"

namespace tidewell::models {
namespace {

constexpr std::string_view kColumns =
    "id, name, source_machine_id, source_path, dest_machine_id, dest_path, direction, "
    "rsync_flags, exclude_patterns, enabled, created_at";

const std::string kSelectAll = "SELECT " + std::string(kColumns) + " FROM sync_pairs ORDER BY name";
const std::string kSelectOne = "SELECT " + std::string(kColumns) + " FROM sync_pairs WHERE id = ?";

constexpr std::string_view kInsert =
    "INSERT INTO sync_pairs (name, source_machine_id, source_path, dest_machine_id, dest_path, "
    "direction, rsync_flags, exclude_patterns, enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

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

// Decodes the well-formed UTF-8 sequence at the start of `s`: its code point
// and length, or length 0 when the bytes there are not well-formed (overlong
// forms, surrogates and values past U+10FFFF included).
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

Decoded DecodeFirst(std::string_view s) {
  if (s.empty()) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// The well-formed sequence that ends `s`, or length 0.
Decoded DecodeLast(std::string_view s) {
  for (size_t length = 1; length <= 4 && length <= s.size(); ++length) {
    auto lead = static_cast<unsigned char>(s[s.size() - length]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    Decoded d = DecodeFirst(s.substr(s.size() - length));
    return d.length == length ? d : Decoded{};
  }
  return {};
}

// The white space of Unicode (property White_Space).
bool IsSpace(char32_t c) {
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

std::string_view TrimSpace(std::string_view s) {
  for (Decoded d = DecodeFirst(s); d.length != 0 && IsSpace(d.code); d = DecodeFirst(s)) {
    s.remove_prefix(d.length);
  }
  for (Decoded d = DecodeLast(s); d.length != 0 && IsSpace(d.code); d = DecodeLast(s)) {
    s.remove_suffix(d.length);
  }
  return s;
}

}  // namespace

std::vector<std::string> SyncPair::ExcludePatternsList() const {
  std::vector<std::string> out;
  std::string_view rest = ExcludePatterns;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view piece = TrimSpace(rest.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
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
