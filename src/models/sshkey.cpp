/*
 * Runs the SQL behind the `ssh_keys` repository: each method is one statement with its values
 * bound to the question marks, and both reads turn a row into an SSHKey through ReadKey.
 */
#include "models/sshkey.h"

#include "models/row.h"

namespace tidewell::models {
namespace {

// Looks columns up by name, so both SELECT lists must name all five. The reader's error is checked
// once, after the last column, before a half-filled key could be returned.
Result<SSHKey> ReadKey(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  SSHKey k;
  k.ID = r.Int64("id");
  k.Label = r.Text("label");
  k.PrivateKeyPath = r.Text("private_key_path");
  k.PublicKey = r.Text("public_key");
  k.CreatedAt = r.TimeValue("created_at");
  if (r.error()) return Fail(*r.error());
  return k;
}

}  // namespace

Result<int64_t> SSHKeyRepository::Create(std::string_view label, std::string_view privateKeyPath,
                                         std::string_view publicKey) const {
  // Names neither id nor created_at: the database supplies both, not the caller.
  return detail::ExecInsert(
      *db_, "INSERT INTO ssh_keys (label, private_key_path, public_key) VALUES (?, ?, ?)", label,
      privateKeyPath, publicKey);
}

Result<SSHKey> SSHKeyRepository::GetByID(int64_t id) const {
  auto q = detail::Prepare(
      *db_,
      "SELECT id, label, private_key_path, public_key, created_at FROM ssh_keys WHERE id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, id);
  return detail::ReadOne<SSHKey>(q->stmt, ReadKey);
}

Result<std::vector<SSHKey>> SSHKeyRepository::GetAll() const {
  auto q = detail::Prepare(
      *db_,
      "SELECT id, label, private_key_path, public_key, created_at FROM ssh_keys ORDER BY label");
  if (!q) return Fail(q.error());
  return detail::ReadAll<SSHKey>(q->stmt, ReadKey);
}

Result<void> SSHKeyRepository::Delete(int64_t id) const {
  return db::Exec(*db_, "DELETE FROM ssh_keys WHERE id = ?", id);
}

Result<void> SSHKeyRepository::UpdatePublicKey(int64_t id, std::string_view publicKey) const {
  // Values bind in the order of the question marks, so the key comes before the id.
  return db::Exec(*db_, "UPDATE ssh_keys SET public_key = ? WHERE id = ?", publicKey, id);
}

}  // namespace tidewell::models
