/*
 * Keeps the optional settings of each sync pair in a row that is created on the first write. Every
 * setter goes through Upsert with its own columns, so a NULL in the row means "unset" and columns
 * not named keep their values. Reads turn rows into PairSettings through ReadSettings, and Get
 * makes up an unset record when there is no row. TakeAllowance is the exception to plain reads and
 * writes: it reads the allowance, clears it on condition and only then judges it.
 */
#include "models/pair_settings.h"

#include <string_view>

#include "models/row.h"

namespace tidewell::models {
namespace {

// Get and GetAll append their own ending, which must start with a space because this text ends in
// the table name. ReadSettings reads the columns in this order.
constexpr std::string_view kSelect =
    "SELECT sync_pair_id, max_delete_percent, min_delete_files, source_marker, "
    "refuse_empty_source, allow_deletes_until, snapshots, snapshot_keep, stale_after_hours, "
    "stale_notified_at FROM pair_settings";

// Keeps NULL apart from 0, which matters to the callers: 0 stale hours switches the check off,
// while NULL leaves the choice to the configuration. The stored number has to fit an int.
std::optional<int> Narrow(std::optional<int64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

Result<PairSettings> ReadSettings(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  PairSettings s;
  s.SyncPairID = r.Int64("sync_pair_id");
  s.Guard.MaxDeletePercent = Narrow(r.OptInt64("max_delete_percent"));
  s.Guard.MinDeleteFiles = Narrow(r.OptInt64("min_delete_files"));
  s.Guard.SourceMarker = r.OptText("source_marker");
  // Read as an optional integer because the reader's Bool fails on NULL, which is a valid "unset"
  // here. NULL leaves the field empty, 0 gives false and any other number gives true.
  if (auto refuse = r.OptInt64("refuse_empty_source")) s.Guard.RefuseEmptySource = *refuse != 0;
  s.AllowDeletesUntil = r.OptTime("allow_deletes_until");
  s.Snapshots = r.Bool("snapshots");
  s.SnapshotKeep = r.OptText("snapshot_keep");
  s.StaleAfterHours = Narrow(r.OptInt64("stale_after_hours"));
  s.StaleNotifiedAt = r.OptTime("stale_notified_at");
  if (r.error()) return Fail(*r.error());
  return s;
}

// Runs `sql`, an INSERT of the pair's row with some columns that sets the
// same columns when the row exists; other columns keep their values.
template <typename... Args>
Result<void> Upsert(db::DB& db, std::string_view sql, const Args&... args) {
  // The count is dropped, since an inserted and an updated row are equally a success. For example,
  // 48 stale hours for pair 7 inserts a row holding just those two values when there is none;
  // otherwise only stale_after_hours changes.
  auto changed = detail::ExecCount(db, sql, args...);
  if (!changed) return Fail(changed.error());
  return {};
}

// The stored allowance as written, so it can be cleared only if unchanged.
Result<std::optional<std::string>> ReadAllowance(db::DB& db, int64_t syncPairID) {
  // The borrowed statement and connection are released on return, so the read is over before
  // TakeAllowance starts its update.
  auto q =
      detail::Prepare(db, "SELECT allow_deletes_until FROM pair_settings WHERE sync_pair_id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, syncPairID);
  // Two kinds of "nothing" come back differently: a missing row is the kNoRows error, a NULL
  // column is a successful empty optional.
  return detail::ReadOne<std::optional<std::string>>(
      q->stmt, [](const db::Stmt& stmt) -> Result<std::optional<std::string>> {
        detail::RowReader r(stmt);
        auto text = r.OptText("allow_deletes_until");
        if (r.error()) return Fail(*r.error());
        return text;
      });
}

}  // namespace

Result<PairSettings> PairSettingsRepository::Get(int64_t syncPairID) const {
  auto q = detail::Prepare(*db_, std::string(kSelect) + " WHERE sync_pair_id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, syncPairID);
  auto row = detail::ReadOne<PairSettings>(q->stmt, ReadSettings);
  // Only a missing row turns into unset settings; an unreadable row or a database failure still
  // reaches the caller. The id is filled in without checking that such a pair exists.
  if (!row && row.error().is(db::kNoRows)) {
    PairSettings unset;
    unset.SyncPairID = syncPairID;
    return unset;
  }
  return row;
}

// Pairs without a row are not listed, unlike in Get, which answers for them too. One unreadable
// row fails the whole list.
Result<std::vector<PairSettings>> PairSettingsRepository::GetAll() const {
  auto q = detail::Prepare(*db_, std::string(kSelect) + " ORDER BY sync_pair_id");
  if (!q) return Fail(q.error());
  return detail::ReadAll<PairSettings>(q->stmt, ReadSettings);
}

// All four values are written each time, and an empty one stores NULL over what was there. To
// change a single value, start from the guard that Get returns.
Result<void> PairSettingsRepository::SetGuard(int64_t syncPairID,
                                              const GuardSettings& guard) const {
  return Upsert(*db_,
                "INSERT INTO pair_settings (sync_pair_id, max_delete_percent, min_delete_files, "
                "source_marker, refuse_empty_source) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT(sync_pair_id) DO UPDATE SET "
                "max_delete_percent = excluded.max_delete_percent, "
                "min_delete_files = excluded.min_delete_files, "
                "source_marker = excluded.source_marker, "
                "refuse_empty_source = excluded.refuse_empty_source",
                syncPairID, guard.MaxDeletePercent, guard.MinDeleteFiles, guard.SourceMarker,
                guard.RefuseEmptySource);
}

// An empty `until` stores NULL, which withdraws the allowance.
Result<void> PairSettingsRepository::SetAllowDeletesUntil(int64_t syncPairID,
                                                          std::optional<Time> until) const {
  return Upsert(*db_,
                "INSERT INTO pair_settings (sync_pair_id, allow_deletes_until) VALUES (?, ?) "
                "ON CONFLICT(sync_pair_id) DO UPDATE SET "
                "allow_deletes_until = excluded.allow_deletes_until",
                syncPairID, until);
}

// With an allowance until 12:00, a call at 11:59 gives true and a call at 12:00 gives false,
// because the end itself is excluded. Both calls clear it.
Result<bool> PairSettingsRepository::TakeAllowance(int64_t syncPairID, Time now) const {
  auto stored = ReadAllowance(*db_, syncPairID);
  if (!stored && stored.error().is(db::kNoRows)) return false;
  if (!stored) return Fail(stored.error());
  // Nothing is stored, so there is nothing to clear; the update below could not match a NULL with
  // "=" anyway.
  if (!*stored) return false;
  // Cleared only if it is still the value read, so an allowance given
  // between the read and this write is not lost.
  auto cleared = detail::ExecCount(*db_,
                                   "UPDATE pair_settings SET allow_deletes_until = NULL "
                                   "WHERE sync_pair_id = ? AND allow_deletes_until = ?",
                                   syncPairID, **stored);
  if (!cleared) return Fail(cleared.error());
  // Another call cleared or replaced the text after it was read here. When two calls race for one
  // allowance, only one of them changes the row, so it is used once.
  if (*cleared == 0) return false;
  // Parsed after the clearing, so expired or unreadable text is removed as well.
  auto until = ParseDbTime(**stored);
  // An unreadable time is no allowance: in doubt, the guard holds.
  return until && now < *until;
}

// The two columns are replaced together: an empty `keep` erases an earlier one even when only `on`
// was meant to change.
Result<void> PairSettingsRepository::SetSnapshots(int64_t syncPairID, bool on,
                                                  const std::optional<std::string>& keep) const {
  return Upsert(
      *db_,
      "INSERT INTO pair_settings (sync_pair_id, snapshots, snapshot_keep) VALUES (?, ?, ?) "
      "ON CONFLICT(sync_pair_id) DO UPDATE SET "
      "snapshots = excluded.snapshots, snapshot_keep = excluded.snapshot_keep",
      syncPairID, on, keep);
}

// An empty `hours` goes back to the configuration's value, while 0 is stored as a value of its
// own.
Result<void> PairSettingsRepository::SetStaleAfterHours(int64_t syncPairID,
                                                        std::optional<int> hours) const {
  return Upsert(*db_,
                "INSERT INTO pair_settings (sync_pair_id, stale_after_hours) VALUES (?, ?) "
                "ON CONFLICT(sync_pair_id) DO UPDATE SET "
                "stale_after_hours = excluded.stale_after_hours",
                syncPairID, hours);
}

// Independent of stale_after_hours: changing the hours does not reset this time, and an empty `at`
// does.
Result<void> PairSettingsRepository::SetStaleNotifiedAt(int64_t syncPairID,
                                                        std::optional<Time> at) const {
  return Upsert(*db_,
                "INSERT INTO pair_settings (sync_pair_id, stale_notified_at) VALUES (?, ?) "
                "ON CONFLICT(sync_pair_id) DO UPDATE SET "
                "stale_notified_at = excluded.stale_notified_at",
                syncPairID, at);
}

}  // namespace tidewell::models
