#include "auth/seed.h"

#include "auth/password.h"
#include "common/log.h"
#include "models/user.h"

namespace tidewell::auth {

Result<void> SeedAdmin(db::DB& db, std::string_view user, std::string_view pass) {
  const std::string username = user.empty() ? std::string("admin") : std::string(user);
  const models::UserRepository users(db);
  auto exists = users.Exists(username);
  if (!exists) return Fail(exists.error());
  if (*exists) return {};
  if (pass.empty()) {
    return Fail(
        "no admin password configured (set TIDEWELL_ADMIN_PASSWORD or "
        "TIDEWELL_ADMIN_PASSWORD_FILE)");
  }
  auto hash = HashPassword(pass);
  if (!hash) return Fail(hash.error());
  // An account made meanwhile (tidewellctl passwd) is left as it is.
  auto created = users.CreateIfMissing(
      {.ID = 0, .Username = username, .PasswordHash = *hash, .Role = "admin"});
  if (!created) return Fail(created.error());
  if (*created) log::Info("admin user created", {{"username", username}});
  return {};
}

}  // namespace tidewell::auth
