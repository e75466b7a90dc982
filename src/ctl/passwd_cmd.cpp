// passwd [USER]
#include <unistd.h>

#include <string>

#include "auth/password.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/password_input.h"

namespace tidewell::ctl {
namespace {

// Creates the account as an administrator, as the server's seeding would, or
// sets the hash of the existing one; gives true when it was created.
Result<bool> StoreHash(db::DB& db, const std::string& username, const std::string& hash) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto tx = db::Tx::Begin(*conn);
  if (!tx) return Fail(tx.error());
  // On an existing name the insert does nothing instead of failing, and the update below then sets
  // only the hash, so the user keeps the role it has.
  auto insert = conn->Prepare(
      "INSERT INTO users (username, password_hash, role) VALUES (?, ?, 'admin') "
      "ON CONFLICT(username) DO NOTHING");
  if (!insert) return Fail(insert.error());
  insert->BindAll(username, hash);
  if (auto r = insert->Exec(); !r) return Fail(r.error());
  // Read before another statement runs on this connection, since the count belongs to the latest
  // change: 1 for a new row, 0 when the name was taken.
  const bool created = conn->Changes() == 1;
  if (!created) {
    auto update = conn->Prepare("UPDATE users SET password_hash = ? WHERE username = ?");
    if (!update) return Fail(update.error());
    update->BindAll(hash, username);
    if (auto r = update->Exec(); !r) return Fail(r.error());
  }
  if (auto r = tx->Commit(); !r) return Fail(r.error());
  return created;
}

}  // namespace

int Passwd(const Invocation& inv) {
  auto cfg = inv.LoadConfig();
  if (!cfg) return Failed(cfg.error());
  // The argument wins over the configured administrator, and "admin" is the last resort. Only an
  // explicit '' on the command line can leave the name empty.
  std::string username = cfg->Auth.AdminUser.empty() ? "admin" : cfg->Auth.AdminUser;
  if (!inv.args.positional.empty()) username = inv.args.positional[0];
  if (username.empty()) return UsageError(*inv.command, "the user name is empty");

  // Read and hashed before the database is opened, so mismatched or empty input does not leave a
  // new database behind, and no connection is held while the operator types.
  auto password = ReadNewPassword(STDIN_FILENO);
  if (!password) return Failed(password.error());
  auto hash = auth::HashPassword(*password);
  if (!hash) return Failed(hash.error());

  // Creates a missing database, so a password can be set before the server's first start.
  auto database = OpenServerDatabase(*cfg, Missing::kCreate);
  if (!database) return Failed(database.error());
  auto created = StoreHash(**database, username, *hash);
  if (!created) return Failed(Error::wrap("storing the password", created.error()));
  if (!*created) {
    Print("password of user \"" + username +
          "\" changed. Sign-ins made before stay valid until their tokens expire (within " +
          std::to_string(cfg->Auth.JWTExpiryH) +
          " hours), or until the server restarts without a configured jwt_secret.\n");
  } else {
    Print("created user \"" + username + "\" (role admin) with the new password.\n");
  }
  return kOk;
}

}  // namespace tidewell::ctl
