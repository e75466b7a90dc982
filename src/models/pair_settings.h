// Per-pair settings that no HTTP route carries: the deletion guard's values
// and its one-time allowance, snapshot mode, and the dead-man's switch.
// tidewellctl writes them; the engine and the scheduler read them at each use.
//
// Every optional field is "unset" when empty: the caller then takes the
// configuration's value. A pair without a row has every field unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// MaxDeletePercent's value for "no percentage limit".
inline constexpr int kDeletePercentOff = -1;

// The deletion guard's own values of a pair.
struct GuardSettings {
  std::optional<int> MaxDeletePercent;      // 0..100 or kDeletePercentOff
  std::optional<int> MinDeleteFiles;        // >= 0
  std::optional<std::string> SourceMarker;  // "" names no marker
  std::optional<bool> RefuseEmptySource;
};

// One row of `pair_settings`.
struct PairSettings {
  int64_t SyncPairID = 0;
  GuardSettings Guard;
  std::optional<Time> AllowDeletesUntil;
  bool Snapshots = false;
  std::optional<std::string> SnapshotKeep;
  std::optional<int> StaleAfterHours;  // 0: off for this pair
  std::optional<Time> StaleNotifiedAt;
};

// Reads and writes `pair_settings`; a light value over the handle. Each
// setter writes only its own columns, so tidewellctl and the server never
// overwrite each other's fields. Setters fail when the pair does not exist.
class PairSettingsRepository {
 public:
  explicit PairSettingsRepository(db::DB& db) : db_(&db) {}

  // The pair's settings; every field unset when it has no row.
  Result<PairSettings> Get(int64_t syncPairID) const;
  // Every row, by pair id.
  Result<std::vector<PairSettings>> GetAll() const;

  // Replaces the four guard values (an unset one goes back to the
  // configuration's).
  Result<void> SetGuard(int64_t syncPairID, const GuardSettings& guard) const;
  Result<void> SetAllowDeletesUntil(int64_t syncPairID, std::optional<Time> until) const;
  // Uses up the allowance: true when one was in force at `now`. The
  // allowance is cleared either way, so a stale one never lingers. Atomic
  // against a concurrent SetAllowDeletesUntil: a newer allowance survives.
  Result<bool> TakeAllowance(int64_t syncPairID, Time now) const;
  Result<void> SetSnapshots(int64_t syncPairID, bool on,
                            const std::optional<std::string>& keep) const;
  Result<void> SetStaleAfterHours(int64_t syncPairID, std::optional<int> hours) const;
  Result<void> SetStaleNotifiedAt(int64_t syncPairID, std::optional<Time> at) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
