#include "auth/seed.h"

#include <optional>
#include <string>

#include "auth/password.h"
#include "common/log.h"

namespace tidewell::auth {

const Sentinel kAdminPasswordUnavailable{"admin password unavailable"};

namespace {

// The stored hash of the account `username`; none when it does not exist.
Result<std::optional<std::string>> StoredHash(db::DB& db, const std::string& username) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto stmt = conn->Prepare("SELECT password_hash FROM users WHERE username = ?");
  if (!stmt) return Fail(stmt.error());
  stmt->Bind(1, username);
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->Text(0));
}

Result<bool> AnyUserExists(db::DB& db) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto stmt = conn->Prepare("SELECT EXISTS(SELECT 1 FROM users)");
  if (!stmt) return Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row && stmt->Int(0) != 0;
}

// The configured password: the variable's, else the file's. The file is
// needed only while no user exists; afterwards one that cannot be read (it
// was deleted once the password had been changed) is passed over.
Result<std::string> ConfiguredPassword(const config::AuthConfig& auth, bool usersExist) {
  if (!auth.AdminPass.empty() || auth.AdminPassFile.empty()) return auth.AdminPass;
  auto text = config::ReadAdminPasswordFile(auth.AdminPassFile);
  if (text) return text;
  if (!usersExist) {
    return Fail(Error::withCause(
        text.error().message() + " (no user exists yet: the first account needs it)",
        kAdminPasswordUnavailable));
  }
  log::Info("admin password file not needed: users exist", {{"path", auth.AdminPassFile}});
  return std::string();
}

}  // namespace

Result<void> SeedAdmin(db::DB& db, const config::AuthConfig& auth) {
  const std::string username = auth.AdminUser.empty() ? std::string("admin") : auth.AdminUser;
  auto stored = StoredHash(db, username);
  if (!stored) return Fail(stored.error());
  auto usersExist = *stored ? Result<bool>(true) : AnyUserExists(db);
  if (!usersExist) return Fail(usersExist.error());
  auto pass = ConfiguredPassword(auth, *usersExist);
  if (!pass) return Fail(pass.error());
  if (*stored) {
    if (!pass->empty() && !VerifyPassword(**stored, *pass)) {
      log::Info("admin password not applied: the account exists", {{"username", username}});
    }
    return {};
  }
  if (pass->empty()) {
    return Fail(
        "no admin password configured (set TIDEWELL_ADMIN_PASSWORD or "
        "TIDEWELL_ADMIN_PASSWORD_FILE)");
  }
  auto hash = HashPassword(*pass);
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
