/*
 * Looks up and writes sign-in accounts, with the user name as the key. Both ways of creating an
 * account share one INSERT that does nothing when the name is taken, and the number of changed
 * rows then tells whether the account is new. SetPassword builds on that count to choose between
 * creating and updating inside one transaction.
 */
#include "models/user.h"

#include "models/row.h"

namespace tidewell::models {
namespace {

constexpr std::string_view kInsertIfMissing =
    "INSERT INTO users (username, password_hash, role) VALUES (?, ?, ?) "
    "ON CONFLICT(username) DO NOTHING";

// The reads follow the column order of the SELECT in GetByUsername.
Result<User> ReadUser(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  User u;
  u.ID = r.Int64("id");
  u.Username = r.Text("username");
  u.PasswordHash = r.Text("password_hash");
  u.Role = r.Text("role");
  if (r.error()) return Fail(*r.error());
  return u;
}

}  // namespace

Result<User> UserRepository::GetByUsername(std::string_view username) const {
  auto q = detail::Prepare(
      *db_, "SELECT id, username, password_hash, role FROM users WHERE username = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, username);
  return detail::ReadOne<User>(q->stmt, ReadUser);
}

Result<bool> UserRepository::Any() const {
  auto q = detail::Prepare(*db_, "SELECT EXISTS(SELECT 1 FROM users)");
  if (!q) return Fail(q.error());
  auto row = q->stmt.Step();
  if (!row) return Fail(row.error());
  // EXISTS gives one row holding 0 or 1, so an empty table shows in the value, not in a missing
  // row. The row is checked first because the column can be read only when there is one.
  return *row && q->stmt.Int(0) != 0;
}

Result<bool> UserRepository::CreateIfMissing(const User& user) const {
  auto inserted =
      detail::ExecCount(*db_, kInsertIfMissing, user.Username, user.PasswordHash, user.Role);
  if (!inserted) return Fail(inserted.error());
  // A taken name changes 0 rows and gives false without an error.
  return *inserted == 1;
}

Result<bool> UserRepository::SetPassword(std::string_view username, std::string_view passwordHash,
                                         std::string_view role) const {
  // One connection is held throughout, because the transaction and the change count belong to it;
  // the shared helpers would each borrow their own.
  auto conn = db_->Acquire();
  if (!conn) return Fail(conn.error());
  auto tx = db::Tx::Begin(*conn);
  if (!tx) return Fail(tx.error());
  auto insert = conn->Prepare(kInsertIfMissing);
  if (!insert) return Fail(insert.error());
  insert->BindAll(username, passwordHash, role);
  if (auto r = insert->Exec(); !r) return Fail(r.error());
  // Taken before the UPDATE runs, which would replace the count. For an existing name it is 0, so
  // only the hash is updated and the stored role stays, whatever `role` says.
  const bool created = conn->Changes() == 1;
  if (!created) {
    auto update = conn->Prepare("UPDATE users SET password_hash = ? WHERE username = ?");
    if (!update) return Fail(update.error());
    update->BindAll(passwordHash, username);
    if (auto r = update->Exec(); !r) return Fail(r.error());
  }
  if (auto r = tx->Commit(); !r) return Fail(r.error());
  return created;
}

}  // namespace tidewell::models
