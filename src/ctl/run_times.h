// When a schedule runs: its first run as tidewellctl stores it, the runs
// after it, and how run times are shown to an operator.
//
// The server evaluates cron expressions in UTC, so every moment here is a
// UTC instant; the local zone only changes how a moment is shown.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "scheduler/cron.h"

namespace tidewell::ctl {

// The first whole minute (seconds 00) after `now` that `expr` matches, the
// value a new or re-enabled schedule gets as next_run_at. Fails with "the
// expression matches no date at all" when no minute ever matches
// ("0 0 31 2 *"): the server never runs such a schedule.
Result<Time> FirstRunAfter(const scheduler::CronExpr& expr, Time now);

// The first `count` runs from `now` on: FirstRunAfter, then each next match.
Result<std::vector<Time>> NextRuns(const scheduler::CronExpr& expr, Time now, int count);

// "2026-12-21 03:00:00 UTC".
std::string ShowUtc(Time t);
// The same moment in the local zone with its abbreviation, as TZ says:
// "2026-12-21 04:00:00 CET".
std::string ShowLocal(Time t);

}  // namespace tidewell::ctl
