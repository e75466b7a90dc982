/*
 * Stores and loads Machine records with fixed SQL over the borrowed database handle. Reads run one
 * of two SELECTs that share a column list and pass each row through ReadMachine; writes bind
 * fields by position. Column lists, placeholders and argument order therefore have to change
 * together. Status is written both by Update, as part of the whole record, and by the two Mark
 * methods, which leave the descriptive fields alone.
 */
#include "models/machine.h"

#include "models/row.h"

namespace tidewell::models {
namespace {

// ReadMachine takes its columns in exactly this order, so a column added or moved here needs its
// read at the same place there.
constexpr std::string_view kColumns =
    "id, name, host, port, ssh_user, ssh_key_id, mac_address, wol_enabled, broadcast_addr, "
    "wake_timeout_seconds, wake_check_interval_seconds, fingerprint_confirmed, status, "
    "last_seen_at, created_at";

const std::string kSelectAll = "SELECT " + std::string(kColumns) + " FROM machines ORDER BY name";
const std::string kSelectOne = "SELECT " + std::string(kColumns) + " FROM machines WHERE id = ?";

// Twelve columns and twelve placeholders, bound in this order by Create.
constexpr std::string_view kInsert =
    "INSERT INTO machines (name, host, port, ssh_user, ssh_key_id, mac_address, wol_enabled, "
    "broadcast_addr, wake_timeout_seconds, wake_check_interval_seconds, fingerprint_confirmed, "
    "status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The id is the last placeholder, the fourteenth, so Update has to pass m.ID after the thirteen
// column values.
constexpr std::string_view kUpdate =
    "UPDATE machines SET name = ?, host = ?, port = ?, ssh_user = ?, ssh_key_id = ?, "
    "mac_address = ?, wol_enabled = ?, broadcast_addr = ?, wake_timeout_seconds = ?, "
    "wake_check_interval_seconds = ?, fingerprint_confirmed = ?, status = ?, last_seen_at = ? "
    "WHERE id = ?";

Result<Machine> ReadMachine(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  Machine m;
  m.ID = r.Int64("id");
  m.Name = r.Text("name");
  m.Host = r.Text("host");
  m.Port = r.Int("port");
  m.SSHUser = r.Text("ssh_user");
  m.SSHKeyID = r.OptInt64("ssh_key_id");
  m.MACAddress = r.OptText("mac_address");
  m.WoLEnabled = r.Bool("wol_enabled");
  m.BroadcastAddr = r.OptText("broadcast_addr");
  m.WakeTimeoutSeconds = r.Int("wake_timeout_seconds");
  m.WakeCheckIntervalSeconds = r.Int("wake_check_interval_seconds");
  m.FingerprintConfirmed = r.Bool("fingerprint_confirmed");
  m.Status = r.Text("status");
  m.LastSeenAt = r.OptTime("last_seen_at");
  m.CreatedAt = r.TimeValue("created_at");
  // One check is enough: after the first bad column the reader skips the rest and keeps that
  // error. Until this point `m` may be only partly filled.
  if (r.error()) return Fail(*r.error());
  return m;
}

}  // namespace

Result<int64_t> MachineRepository::Create(const Machine& m) const {
  return detail::ExecInsert(*db_, kInsert, m.Name, m.Host, m.Port, m.SSHUser, m.SSHKeyID,
                            m.MACAddress, m.WoLEnabled, m.BroadcastAddr, m.WakeTimeoutSeconds,
                            m.WakeCheckIntervalSeconds, m.FingerprintConfirmed, m.Status);
}

// An empty table gives an empty list, not an error.
Result<std::vector<Machine>> MachineRepository::GetAll() const {
  auto q = detail::Prepare(*db_, kSelectAll);
  if (!q) return Fail(q.error());
  return detail::ReadAll<Machine>(q->stmt, ReadMachine);
}

Result<Machine> MachineRepository::GetByID(int64_t id) const {
  auto q = detail::Prepare(*db_, kSelectOne);
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, id);
  return detail::ReadOne<Machine>(q->stmt, ReadMachine);
}

// An empty optional overwrites the stored value with NULL, LastSeenAt included, so `m` should
// start from a record that was read, not from a fresh Machine.
Result<void> MachineRepository::Update(const Machine& m) const {
  return db::Exec(*db_, kUpdate, m.Name, m.Host, m.Port, m.SSHUser, m.SSHKeyID, m.MACAddress,
                  m.WoLEnabled, m.BroadcastAddr, m.WakeTimeoutSeconds, m.WakeCheckIntervalSeconds,
                  m.FingerprintConfirmed, m.Status, m.LastSeenAt, m.ID);
}

// Changes its two columns in one statement, so no record has to be read first and the other
// settings stay as stored.
Result<void> MachineRepository::MarkOnline(int64_t id) const {
  return db::Exec(*db_,
                  "UPDATE machines SET status = ?, last_seen_at = CURRENT_TIMESTAMP WHERE id = ?",
                  kMachineOnline, id);
}

Result<void> MachineRepository::MarkOffline(int64_t id) const {
  return db::Exec(*db_, "UPDATE machines SET status = ? WHERE id = ?", kMachineOffline, id);
}

Result<void> MachineRepository::Delete(int64_t id) const {
  return db::Exec(*db_, "DELETE FROM machines WHERE id = ?", id);
}

}  // namespace tidewell::models
