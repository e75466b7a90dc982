// passwd [USER]
#include <unistd.h>

#include <string>

#include "auth/password.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/password_input.h"
#include "models/user.h"

namespace tidewell::ctl {

int Passwd(const Invocation& inv) {
  auto cfg = inv.LoadConfig();
  if (!cfg) return Failed(cfg.error());
  // An argument wins over the configured admin user, and that over "admin". The fallback is never
  // empty, so the test for an empty name catches an argument given as "".
  std::string username = cfg->Auth.AdminUser.empty() ? "admin" : cfg->Auth.AdminUser;
  if (!inv.args.positional.empty()) username = inv.args.positional[0];
  if (username.empty()) return UsageError(*inv.command, "the user name is empty");

  // Reading and hashing come before the database is opened, so a mismatch, an empty password or a
  // failed hash ends the command with the accounts untouched.
  auto password = ReadNewPassword(STDIN_FILENO);
  if (!password) return Failed(password.error());
  auto hash = auth::HashPassword(*password);
  if (!hash) return Failed(hash.error());

  auto database = OpenServerDatabase(*cfg, Missing::kCreate);
  if (!database) return Failed(database.error());
  // A new account is an administrator, as the server's seeding makes it.
  auto created = models::UserRepository(**database).SetPassword(username, *hash, "admin");
  if (!created) return Failed(Error::wrap("storing the password", created.error()));
  // False means the account was there and had its password replaced; true means it was added.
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
