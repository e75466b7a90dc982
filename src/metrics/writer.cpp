/*
 * Gathers the figures for the metrics file and writes them out. Create seeds the job counts from
 * the database, JobEnded raises them in memory, and both JobEnded and TickEnded end in Write. The
 * pair figures are read afresh from the database for each snapshot. One mutex guards the counts
 * and the failure flag, and Write holds it from the first read to the finished file.
 */
#include "metrics/writer.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "models/job_stats.h"
#include "models/pair_settings.h"
#include "scheduler/stale.h"

namespace tidewell::metrics {
namespace {

// Names that several pairs share get " (#<id>)", so that every series of
// the file stays one series.
std::vector<std::string> UniqueNames(const std::vector<models::PairRunSummary>& pairs) {
  // The keys are views of the names in `pairs`, which must stay unchanged while the map is in use.
  // Two pairs named "home" with ids 3 and 7 come out as "home (#3)" and "home (#7)".
  std::map<std::string_view, int> uses;
  for (const auto& p : pairs) ++uses[p.Name];
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& p : pairs) {
    names.push_back(uses[p.Name] > 1 ? p.Name + " (#" + std::to_string(p.SyncPairID) + ")"
                                     : p.Name);
  }
  return names;
}

}  // namespace

Result<std::unique_ptr<Writer>> Writer::Create(db::DB& db, std::string path, int defaultStaleHours,
                                               scheduler::Clock* clock) {
  std::vector<std::string> statuses(std::begin(kStatuses), std::end(kStatuses));
  auto counts = models::JobStatsRepository(db).CountByStatus(statuses);
  if (!counts) return Fail(Error::wrap("counting jobs", counts.error()));
  auto writer = std::make_unique<Writer>(Key{}, db, std::move(path), defaultStaleHours,
                                         clock != nullptr ? *clock : scheduler::SystemClock());
  MutexLock lock(writer->mu_);
  // The counts match the statuses by index. Each entry of kStatuses gets a key here, which
  // TakeLocked relies on later.
  for (size_t i = 0; i < statuses.size(); ++i) writer->jobs_[statuses[i]] = (*counts)[i];
  return writer;
}

Writer::Writer(Key, db::DB& db, std::string path, int defaultStaleHours, scheduler::Clock& clock)
    : db_(db), path_(std::move(path)), defaultStaleHours_(defaultStaleHours), clock_(clock) {}

void Writer::JobEnded(const syncengine::JobEnd& end) {
  {
    MutexLock lock(mu_);
    // A lookup rather than operator[], so a status outside kStatuses is ignored instead of adding
    // a key. The lock ends with this block because Write takes it again.
    if (auto it = jobs_.find(end.job.Status); it != jobs_.end()) ++it->second;
  }
  (void)Write();
}

// Staleness depends on the clock, so the file can change even when no job has ended.
void Writer::TickEnded() { (void)Write(); }

Result<Snapshot> Writer::Take() {
  MutexLock lock(mu_);
  return TakeLocked();
}

Result<Snapshot> Writer::TakeLocked() {
  auto pairs = models::JobStatsRepository(db_).PairSummaries();
  if (!pairs) return Fail(Error::wrap("reading sync pairs", pairs.error()));
  auto settings = models::PairSettingsRepository(db_).GetAll();
  if (!settings) return Fail(Error::wrap("reading pair settings", settings.error()));
  // Points into `settings`, which has to outlive the map. A pair without an entry is passed on as
  // null below.
  std::map<int64_t, const models::PairSettings*> own;
  for (const auto& s : *settings) own.emplace(s.SyncPairID, &s);

  // Read once, so that all pairs are judged stale or not against the same instant.
  const Time now = clock_.Now();
  const std::vector<std::string> names = UniqueNames(*pairs);
  Snapshot snap;
  snap.Pairs.reserve(pairs->size());
  for (size_t i = 0; i < pairs->size(); ++i) {
    const models::PairRunSummary& p = (*pairs)[i];
    auto found = own.find(p.SyncPairID);
    PairMetrics m;
    m.Name = names[i];
    m.LastSuccess = p.LastSuccessAt;
    if (p.LastRun) {
      m.LastStatus = p.LastRun->Status;
      m.LastDurationSeconds = p.LastRun->DurationSeconds;
      m.LastBytesSent = p.LastRun->BytesSent;
    }
    m.Stale = scheduler::CheckStale(
                  scheduler::StaleInputOf(p, found == own.end() ? nullptr : found->second,
                                          defaultStaleHours_),
                  now)
                  .stale;
    snap.Pairs.push_back(std::move(m));
  }
  for (std::string_view status : kStatuses) {
    // Dereferenced without a check, which holds because Create inserted every status and nothing
    // erases from the map.
    snap.JobsByStatus.emplace_back(std::string(status), jobs_.find(status)->second);
  }
  return snap;
}

Result<void> Writer::Write() {
  // Held through the file write as well, so that of two concurrent calls the one with the older
  // snapshot can't overwrite the newer file.
  MutexLock lock(mu_);
  Result<void> written;
  if (auto snap = TakeLocked()) {
    // Written again within a minute, so a crash costs at most that: no
    // fsync, which would cost more than the rest of the write.
    const std::string text = RenderTextfile(*snap);
    written = os::WriteFileAtomically(path_, text, 0644, /*durable=*/false);
  } else {
    // The path isn't touched in this case, so the file from the last good write stays in place.
    written = Fail(snap.error());
  }
  // Compares with the previous outcome, so the flag must be updated only afterwards. Of the
  // results fail, fail, success, fail, the first and the last are logged.
  if (!written && !failing_) {
    log::Warn("metrics: failed to write textfile", {{"error", written.error()}});
  }
  failing_ = !written;
  return written;
}

}  // namespace tidewell::metrics
