// Machines: remote hosts reached over SSH, with their Wake-on-LAN settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// The statuses the engine records for what it learned about a machine; a
// machine it has not reached yet keeps the stored default, "unknown".
inline constexpr std::string_view kMachineOnline = "online";
inline constexpr std::string_view kMachineOffline = "offline";

// One row of `machines`. Absent optionals are stored as NULL.
struct Machine {
  int64_t ID = 0;
  std::string Name;
  std::string Host;
  int Port = 22;
  std::string SSHUser = "root";
  std::optional<int64_t> SSHKeyID;
  std::optional<std::string> MACAddress;
  bool WoLEnabled = false;
  std::optional<std::string> BroadcastAddr;
  // The schema's column default. Machines created through the API get the
  // API's default (180) instead; the README's Contributing section says why.
  int WakeTimeoutSeconds = 120;
  int WakeCheckIntervalSeconds = 5;
  bool FingerprintConfirmed = false;
  std::string Status = "unknown";
  std::optional<Time> LastSeenAt;
  Time CreatedAt{};
};

// Reads and writes `machines`. A light value: make one whenever needed; it
// holds only the database handle, which must outlive it.
class MachineRepository {
 public:
  explicit MachineRepository(db::DB& db) : db_(&db) {}

  // Inserts every column but id, last_seen_at (stays NULL) and created_at
  // (the database's time); gives the new id. ID and CreatedAt of `m` are
  // ignored.
  Result<int64_t> Create(const Machine& m) const;
  // Every machine, ordered by name in byte order. One unreadable row fails
  // the whole list.
  Result<std::vector<Machine>> GetAll() const;
  // The machine, or an error for which `is(db::kNoRows)` holds.
  Result<Machine> GetByID(int64_t id) const;
  // Writes every column but id and created_at on the row m.ID; a missing row
  // is not an error.
  Result<void> Update(const Machine& m) const;
  // Records that the machine answered: status "online" and last_seen_at set
  // to the database's time. A missing row is not an error.
  Result<void> MarkOnline(int64_t id) const;
  // Records that the machine could not be reached: status "offline";
  // last_seen_at keeps the last time it answered. A missing row is not an
  // error.
  Result<void> MarkOffline(int64_t id) const;
  // Fails while a sync pair names the machine; a missing row is not an error.
  Result<void> Delete(int64_t id) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
