/*
 * Looks the account up first and returns at once when it is there; otherwise hashes the password
 * and inserts one row. Each failing step ends the work with its own error.
 */
#include "auth/seed.h"

#include "auth/password.h"
#include "common/log.h"

namespace tidewell::auth {

Result<void> SeedAdmin(db::DB& db, std::string_view user, std::string_view pass) {
  const std::string username = user.empty() ? std::string("admin") : std::string(user);
  {
    auto conn = db.Acquire();
    if (!conn) return Fail(conn.error());
    auto stmt = conn->Prepare("SELECT EXISTS(SELECT 1 FROM users WHERE username = ?)");
    if (!stmt) return Fail(stmt.error());
    stmt->Bind(1, username);
    auto row = stmt->Step();
    if (!row) return Fail(row.error());
    // EXISTS yields a row either way, so its value, 0 or 1, decides.
    if (*row && stmt->Int(0) != 0) return {};
  }
  // Tested only after the lookup, so a start with an existing account needs no password.
  if (pass.empty()) {
    return Fail(
        "no admin password configured (set TIDEWELL_ADMIN_PASSWORD or "
        "TIDEWELL_ADMIN_PASSWORD_FILE)");
  }
  auto hash = HashPassword(pass);
  if (!hash) return Fail(hash.error());
  if (auto inserted =
          db::Exec(db, "INSERT INTO users (username, password_hash, role) VALUES (?, ?, ?)",
                   username, *hash, std::string("admin"));
      !inserted) {
    return inserted;
  }
  log::Info("admin user created", {{"username", username}});
  return {};
}

}  // namespace tidewell::auth
