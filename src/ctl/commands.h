// The bodies of the commands, one file per group.
#pragma once

#include "ctl/command.h"

namespace tidewell::ctl {

// Main calls these once the options are parsed and the argument count lies within the table's
// limits, so a body may read its first minArgs positional arguments without a test. The value
// returned becomes the exit status of the process.
int ScheduleList(const Invocation& inv);
int ScheduleAdd(const Invocation& inv);
int ScheduleSet(const Invocation& inv);
int ScheduleEnable(const Invocation& inv);
int ScheduleDisable(const Invocation& inv);
int ScheduleRemove(const Invocation& inv);
int ScheduleNext(const Invocation& inv);
int Passwd(const Invocation& inv);
int Backup(const Invocation& inv);
int Status(const Invocation& inv);
int PairGuard(const Invocation& inv);
int PairAllowDeletes(const Invocation& inv);
int Stats(const Invocation& inv);
int PairStale(const Invocation& inv);
int PairSnapshots(const Invocation& inv);
int SnapshotList(const Invocation& inv);
int SnapshotDiff(const Invocation& inv);
int SnapshotRestore(const Invocation& inv);

}  // namespace tidewell::ctl
