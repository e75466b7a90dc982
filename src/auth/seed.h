// Creating the first administrator account at start-up.
#pragma once

#include "common/error.h"
#include "config/config.h"
#include "db/db.h"

namespace tidewell::auth {

// The cause of SeedAdmin's error when no user exists and the password file
// cannot be read: start-up cannot go on, as nobody could sign in.
extern const Sentinel kAdminPasswordUnavailable;

// Makes sure the account `auth.AdminUser` ("admin" when empty) exists. The
// password is `auth.AdminPass`, else the text of `auth.AdminPassFile`
// (config::ReadAdminPasswordFile). Both only matter while no user exists:
// once one does, a file that cannot be read is ignored with the record
// "admin password file not needed: users exist", and an existing account is
// left exactly as it is (a set password that differs from its own is never
// applied; "admin password not applied: the account exists" says so,
// never the password). Otherwise the account is created with role "admin"
// and the bcrypt hash of the password, and "admin user created" is logged
// with `username`. No password with no account is an error; so is a
// password the hash refuses (over 72 bytes), and, with kAdminPasswordUnavailable
// as its cause, a file that cannot be read while no user exists.
Result<void> SeedAdmin(db::DB& db, const config::AuthConfig& auth);

}  // namespace tidewell::auth
