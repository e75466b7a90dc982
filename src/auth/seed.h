// Creating the first administrator account at start-up.
#pragma once

#include <string_view>

#include "common/error.h"
#include "db/db.h"

namespace tidewell::auth {

// Makes sure the account `user` ("admin" when empty) exists. An existing
// account is left exactly as it is (a configured password never overwrites
// it). Otherwise the account is created with role "admin" and the bcrypt
// hash of `pass`, and "admin user created" is logged with `username`. An
// empty `pass` with no account is an error; so is a password the hash
// refuses (over 72 bytes).
Result<void> SeedAdmin(db::DB& db, std::string_view user, std::string_view pass);

}  // namespace tidewell::auth
