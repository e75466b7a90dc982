/*
 * Reads, writes and selects the schedules that are due. The list queries go through ReadRows,
 * which sets a broken row aside with its cause instead of failing the list, while GetByID returns
 * that cause as its error. GetEnabledDue narrows the rows further in memory, by moment. The
 * writers that return a count let callers tell a missing row from a change.
 */
#include "models/schedule.h"

#include <algorithm>
#include <utility>

#include "models/row.h"

namespace tidewell::models {
namespace {

// ReadSchedule reads in this order, and ReadRows also relies on id being column 0.
constexpr std::string_view kSelect =
    "SELECT id, sync_pair_id, cron_expr, next_run_at, enabled, created_at FROM schedules";

Result<Schedule> ReadSchedule(const db::Stmt& stmt) {
  detail::RowReader r(stmt);
  Schedule s;
  s.ID = r.Int64("id");
  s.SyncPairID = r.Int64("sync_pair_id");
  s.CronExpr = r.Text("cron_expr");
  s.NextRunAt = r.OptTime("next_run_at");
  s.Enabled = r.Bool("enabled");
  s.CreatedAt = r.TimeValue("created_at");
  if (r.error()) return Fail(*r.error());
  return s;
}

// Steps through every row the query selects. A row that breaks the mapping
// rules is listed apart under its id (the first column of the select).
Result<ScheduleRows> ReadRows(db::Stmt& stmt) {
  ScheduleRows out;
  for (;;) {
    auto row = stmt.Step();
    // A failed step, unlike a broken row, ends the whole read and drops both lists.
    if (!row) return Fail(row.error());
    if (!*row) return out;
    auto schedule = ReadSchedule(stmt);
    if (schedule) {
      out.Readable.push_back(std::move(*schedule));
    } else {
      // The statement still stands on the row that failed, so its id can be fetched directly,
      // whichever later column broke the rules.
      out.Unreadable.push_back({.ID = stmt.Int(0), .Cause = schedule.error()});
    }
  }
}

}  // namespace

Result<DueSchedules> ScheduleRepository::GetEnabledDue(Time now) const {
  // Rows are written from outside in whatever form their writer chose, so
  // the filter on the moment happens here, after reading. A flag that is
  // neither 0 nor 1 is selected too, to be reported as unreadable.
  auto q = detail::Prepare(*db_, std::string(kSelect) +
                                     " WHERE enabled IS NOT 0 AND next_run_at IS NOT NULL "
                                     "ORDER BY id");
  if (!q) return Fail(q.error());
  auto rows = ReadRows(q->stmt);
  if (!rows) return Fail(rows.error());
  DueSchedules out;
  // These are passed on whether or not they are due, since the next run itself may be the column
  // that could not be read.
  out.Unreadable = std::move(rows->Unreadable);
  for (Schedule& schedule : rows->Readable) {
    // The select leaves out rows with a NULL next run, so NextRunAt holds a value in every
    // readable row. A run set for exactly `now` counts as due.
    if (*schedule.NextRunAt <= now) out.Due.push_back(std::move(schedule));
  }
  // Stability keeps the id order of the select among equal times: ids 1, 2 and 3 with next runs
  // 10:05, 10:00 and 10:00 come out as 2, 3, 1.
  std::stable_sort(out.Due.begin(), out.Due.end(), [](const Schedule& a, const Schedule& b) {
    return *a.NextRunAt < *b.NextRunAt;
  });
  return out;
}

Result<void> ScheduleRepository::UpdateNextRun(int64_t id, Time next) const {
  return db::Exec(*db_, "UPDATE schedules SET next_run_at = ? WHERE id = ?", next, id);
}

Result<ScheduleRows> ScheduleRepository::GetAll() const {
  auto q = detail::Prepare(*db_, std::string(kSelect) + " ORDER BY id");
  if (!q) return Fail(q.error());
  return ReadRows(q->stmt);
}

Result<Schedule> ScheduleRepository::GetByID(int64_t id) const {
  auto q = detail::Prepare(*db_, std::string(kSelect) + " WHERE id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, id);
  return detail::ReadOne<Schedule>(q->stmt, ReadSchedule);
}

Result<std::string> ScheduleRepository::GetExpr(int64_t id) const {
  auto q = detail::Prepare(*db_, "SELECT cron_expr FROM schedules WHERE id = ?");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, id);
  return detail::ReadOne<std::string>(q->stmt, [](const db::Stmt& stmt) -> Result<std::string> {
    // A new reader starts at index 0, which is cron_expr in this one-column select, unlike its
    // place in kSelect.
    detail::RowReader r(stmt);
    std::string expr = r.Text("cron_expr");
    if (r.error()) return Fail(*r.error());
    return expr;
  });
}

// The ID and CreatedAt of `s` are not written.
Result<int64_t> ScheduleRepository::Create(const Schedule& s) const {
  return detail::ExecInsert(
      *db_,
      "INSERT INTO schedules (sync_pair_id, cron_expr, next_run_at, enabled) VALUES (?, ?, ?, ?)",
      s.SyncPairID, s.CronExpr, s.NextRunAt, s.Enabled);
}

Result<int64_t> ScheduleRepository::SetExpr(int64_t id, std::string_view cronExpr,
                                            Time next) const {
  // Both columns change in one statement, so no reader can meet the new expression with the next
  // run of the old one.
  return detail::ExecCount(*db_, "UPDATE schedules SET cron_expr = ?, next_run_at = ? WHERE id = ?",
                           cronExpr, next, id);
}

Result<int64_t> ScheduleRepository::SetEnabled(int64_t id, bool enabled,
                                               std::optional<Time> next) const {
  // Without `next` the stored next run stays as it is, not cleared. Enabling a schedule whose
  // stored run lies in the past thus makes it due at the next GetEnabledDue.
  if (!next) {
    return detail::ExecCount(*db_, "UPDATE schedules SET enabled = ? WHERE id = ?", enabled, id);
  }
  return detail::ExecCount(*db_, "UPDATE schedules SET enabled = ?, next_run_at = ? WHERE id = ?",
                           enabled, *next, id);
}

Result<int64_t> ScheduleRepository::Delete(int64_t id) const {
  return detail::ExecCount(*db_, "DELETE FROM schedules WHERE id = ?", id);
}

}  // namespace tidewell::models
