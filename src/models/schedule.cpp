#include "models/schedule.h"

#include <algorithm>
#include <utility>

#include "models/row.h"

namespace tidewell::models {
namespace {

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

}  // namespace

Result<DueSchedules> ScheduleRepository::GetEnabledDue(Time now) const {
  // Rows are written from outside in whatever form their writer chose, so
  // the filter on the moment happens here, after reading. A flag that is
  // neither 0 nor 1 is selected too, to be reported as unreadable.
  auto q = detail::Prepare(*db_,
                           "SELECT id, sync_pair_id, cron_expr, next_run_at, enabled, created_at "
                           "FROM schedules WHERE enabled IS NOT 0 AND next_run_at IS NOT NULL "
                           "ORDER BY id");
  if (!q) return Fail(q.error());
  DueSchedules out;
  for (;;) {
    auto row = q->stmt.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    auto schedule = ReadSchedule(q->stmt);
    if (!schedule) {
      out.Unreadable.push_back({.ID = q->stmt.Int(0), .Cause = schedule.error()});
    } else if (*schedule->NextRunAt <= now) {
      out.Due.push_back(std::move(*schedule));
    }
  }
  std::stable_sort(out.Due.begin(), out.Due.end(), [](const Schedule& a, const Schedule& b) {
    return *a.NextRunAt < *b.NextRunAt;
  });
  return out;
}

Result<void> ScheduleRepository::UpdateNextRun(int64_t id, Time next) const {
  return db::Exec(*db_, "UPDATE schedules SET next_run_at = ? WHERE id = ?", next, id);
}

}  // namespace tidewell::models
