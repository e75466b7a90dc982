// Sync pairs: what to copy from where to where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// One row of `sync_pairs`. An absent machine id means the server itself.
struct SyncPair {
  int64_t ID = 0;
  std::string Name;
  std::optional<int64_t> SourceMachineID;
  std::string SourcePath;
  std::optional<int64_t> DestMachineID;
  std::string DestPath;
  std::string Direction = "push";
  std::string RsyncFlags = "-aP";
  // One pattern per line.
  std::string ExcludePatterns;
  bool Enabled = true;
  Time CreatedAt{};

  // The non-empty lines of ExcludePatterns, in order, each with leading and
  // trailing Unicode white space removed.
  std::vector<std::string> ExcludePatternsList() const;
};

// Reads and writes `sync_pairs`; a light value over the database handle.
class SyncPairRepository {
 public:
  explicit SyncPairRepository(db::DB& db) : db_(&db) {}

  // Inserts every column but id and created_at; gives the new id. Fails when
  // a machine id names no machine.
  Result<int64_t> Create(const SyncPair& p) const;
  // Every pair, ordered by name in byte order.
  Result<std::vector<SyncPair>> GetAll() const;
  // The pair, or an error for which `is(db::kNoRows)` holds.
  Result<SyncPair> GetByID(int64_t id) const;
  // Writes every column but id and created_at on the row p.ID; a missing row
  // is not an error.
  Result<void> Update(const SyncPair& p) const;
  // Removes the pair and its schedules; fails while any job names the pair.
  Result<void> Delete(int64_t id) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
