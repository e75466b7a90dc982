#include "models/schedule.h"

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

Result<std::vector<Schedule>> ScheduleRepository::GetEnabledDue(Time now) const {
  auto q = detail::Prepare(*db_,
                           "SELECT id, sync_pair_id, cron_expr, next_run_at, enabled, created_at "
                           "FROM schedules WHERE enabled = 1 AND next_run_at IS NOT NULL AND "
                           "next_run_at <= ? ORDER BY next_run_at");
  if (!q) return Fail(q.error());
  q->stmt.Bind(1, now);
  return detail::ReadAll<Schedule>(q->stmt, ReadSchedule);
}

Result<void> ScheduleRepository::UpdateNextRun(int64_t id, Time next) const {
  return db::Exec(*db_, "UPDATE schedules SET next_run_at = ? WHERE id = ?", next, id);
}

}  // namespace tidewell::models
