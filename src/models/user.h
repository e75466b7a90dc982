// Accounts that may sign in: a user name, the bcrypt hash of the password
// and a role. Start-up seeding, sign-in and tidewellctl passwd read and
// write them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/db.h"

namespace tidewell::models {

// One row of `users` (its creation time aside).
struct User {
  int64_t ID = 0;
  std::string Username;
  std::string PasswordHash;
  std::string Role;
};

// Reads and writes `users`; a light value over the handle.
class UserRepository {
 public:
  explicit UserRepository(db::DB& db) : db_(&db) {}

  // The account named exactly `username`, or an error for which
  // `is(db::kNoRows)` holds.
  Result<User> GetByUsername(std::string_view username) const;
  // Whether any account exists.
  Result<bool> Any() const;
  // Inserts the account (user name, hash and role) unless one of that name
  // exists, which is left exactly as it is; true when it was inserted.
  Result<bool> CreateIfMissing(const User& user) const;
  // In one transaction: the account's hash becomes `passwordHash` when it
  // exists; otherwise it is created with that hash and `role`. True when it
  // was created.
  Result<bool> SetPassword(std::string_view username, std::string_view passwordHash,
                           std::string_view role) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
