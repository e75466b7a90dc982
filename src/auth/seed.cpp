#include "auth/seed.h"

#include <optional>
#include <string>

#include "auth/password.h"
#include "common/log.h"
#include "models/user.h"

namespace tidewell::auth {

const Sentinel kAdminPasswordUnavailable{"admin password unavailable"};

namespace {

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
  const models::UserRepository users(db);
  std::optional<std::string> stored;
  if (auto account = users.GetByUsername(username)) {
    stored = std::move(account->PasswordHash);
  } else if (!account.error().is(db::kNoRows)) {
    return Fail(account.error());
  }
  auto usersExist = stored ? Result<bool>(true) : users.Any();
  if (!usersExist) return Fail(usersExist.error());
  auto pass = ConfiguredPassword(auth, *usersExist);
  if (!pass) return Fail(pass.error());
  if (stored) {
    if (!pass->empty() && !VerifyPassword(*stored, *pass)) {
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
  // An account made meanwhile (tidewellctl passwd) is left as it is.
  auto created = users.CreateIfMissing(
      {.ID = 0, .Username = username, .PasswordHash = *hash, .Role = "admin"});
  if (!created) return Fail(created.error());
  if (*created) log::Info("admin user created", {{"username", username}});
  return {};
}

}  // namespace tidewell::auth
