// bcrypt password hashes.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::auth {

// "bcrypt: password length exceeds 72 bytes"
extern const Sentinel kPasswordTooLong;

// The bcrypt text of `password` ("$2a$10$" + 22 salt + 31 hash characters,
// 60 in all) with a fresh random salt. Passwords over 72 bytes are refused
// with kPasswordTooLong, passwords holding a NUL byte are refused too (bcrypt
// would silently ignore everything after it).
Result<std::string> HashPassword(std::string_view password);

// True when `password` matches the stored bcrypt text `hash` ($2a$, $2b$ or
// $2y$). False for a mismatch and for a text that is no bcrypt hash. The
// comparison takes constant time over the hash. Costs tens of milliseconds:
// keep it off I/O threads.
bool VerifyPassword(std::string_view hash, std::string_view password);

// A full comparison of `password` against a hash no password is checked
// against, costing what VerifyPassword costs for a real account: for a user
// name without an account, so the time taken does not tell them apart.
// Always false.
bool VerifyDummyPassword(std::string_view password);

}  // namespace tidewell::auth
