// Stored SSH key pairs: the private key lives in a file, the public key line
// in the row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// One row of `ssh_keys`. PrivateKeyPath must never leave the server.
struct SSHKey {
  int64_t ID = 0;
  std::string Label;
  std::string PrivateKeyPath;
  std::string PublicKey;
  Time CreatedAt{};
};

// Reads and writes `ssh_keys`; a light value over the database handle.
class SSHKeyRepository {
 public:
  explicit SSHKeyRepository(db::DB& db) : db_(&db) {}

  // Gives the new id.
  Result<int64_t> Create(std::string_view label, std::string_view privateKeyPath,
                         std::string_view publicKey) const;
  // The key, or an error for which `is(db::kNoRows)` holds.
  Result<SSHKey> GetByID(int64_t id) const;
  // Every key, ordered by label in byte order.
  Result<std::vector<SSHKey>> GetAll() const;
  // Fails while a machine names the key; a missing row is not an error.
  Result<void> Delete(int64_t id) const;
  Result<void> UpdatePublicKey(int64_t id, std::string_view publicKey) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
