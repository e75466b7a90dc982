// passwd [USER]
#include <unistd.h>

#include <string>

#include "auth/password.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/password_input.h"

namespace tidewell::ctl {
namespace {

Result<bool> UserExists(db::DB& db, const std::string& username) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto stmt = conn->Prepare("SELECT EXISTS(SELECT 1 FROM users WHERE username = ?)");
  if (!stmt) return Fail(stmt.error());
  stmt->Bind(1, username);
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row && stmt->Int(0) != 0;
}

// Sets the hash of an existing account, or creates the account as an
// administrator, as the server's seeding would.
Result<void> StoreHash(db::DB& db, const std::string& username, const std::string& hash) {
  return db::Exec(db,
                  "INSERT INTO users (username, password_hash, role) VALUES (?, ?, 'admin') "
                  "ON CONFLICT(username) DO UPDATE SET password_hash = excluded.password_hash",
                  username, hash);
}

}  // namespace

int Passwd(const Invocation& inv) {
  auto cfg = inv.LoadConfig();
  if (!cfg) return Failed(cfg.error());
  std::string username = cfg->Auth.AdminUser.empty() ? "admin" : cfg->Auth.AdminUser;
  if (!inv.args.positional.empty()) username = inv.args.positional[0];
  if (username.empty()) return UsageError(*inv.command, "the user name is empty");

  auto password = ReadNewPassword(STDIN_FILENO);
  if (!password) return Failed(password.error());
  auto hash = auth::HashPassword(*password);
  if (!hash) return Failed(hash.error());

  auto database = OpenServerDatabase(*cfg, Missing::kCreate);
  if (!database) return Failed(database.error());
  auto existed = UserExists(**database, username);
  if (!existed) return Failed(Error::wrap("reading users", existed.error()));
  if (auto stored = StoreHash(**database, username, *hash); !stored) {
    return Failed(Error::wrap("storing the password", stored.error()));
  }
  if (*existed) {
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
