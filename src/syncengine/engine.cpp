#include "syncengine/engine.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "common/files.h"
#include "common/log.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "models/command_fields.h"
#include "models/job.h"
#include "models/job_stats.h"
#include "models/job_vocabulary.h"
#include "models/machine.h"
#include "models/syncpair.h"
#include "syncengine/internal/deletion_check.h"
#include "syncengine/internal/outcome_store.h"
#include "syncengine/internal/run_launcher.h"
#include "syncengine/internal/run_output.h"
#include "syncengine/machine_key.h"
#include "syncengine/rsync_output.h"
#include "syncengine/rsync_runner.h"
#include "syncengine/snapshot_run.h"
#include "wol/waiter.h"
#include "wol/wol.h"

namespace tidewell::syncengine {
namespace {

std::string BuildPath(const std::optional<models::Machine>& machine, const std::string& path) {
  if (!machine) return path;
  return machine->SSHUser + "@" + machine->Host + ":" + path;
}

// Creates the log file empty (or empties it); mode 0666 less the umask.
Result<void> CreateLogFile(const std::string& path) {
  const os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Fail(os::SystemError("open", path, errno));
  return {};
}

// rsync's exit status when its remote shell could not reach the machine.
constexpr int kRemoteShellFailed = 255;

// Records whether a machine could be reached. A failed write changes nothing
// in the course of the run.
void RecordReach(db::DB& db, int64_t machineId, bool reached) {
  const models::MachineRepository machines(db);
  (void)(reached ? machines.MarkOnline(machineId) : machines.MarkOffline(machineId));
}

// The run's transfer figures, stored before its final status so that
// whoever hears of the end finds them. A failed write costs the figures only.
void StoreFigures(db::DB& db, int64_t jobId, const TransferFigures& f) {
  models::JobStats stats;
  stats.JobID = jobId;
  stats.BytesSent = f.BytesSent;
  stats.BytesReceived = f.BytesReceived;
  stats.TotalSize = f.TotalSize;
  stats.FilesTotal = f.FilesTotal;
  stats.FilesTransferred = f.FilesTransferred;
  stats.FilesDeleted = f.FilesDeleted;
  (void)models::JobStatsRepository(db).Put(stats);
}

// One run of a sync pair after it has been registered: the steps from
// reading the pair to the final status.
class JobRun {
 public:
  JobRun(db::DB& db, const config::Config& cfg, const EngineOptions& options, EventBus& bus,
         int64_t jobId, std::stop_token stop, const std::atomic<bool>& cancelledByUser,
         std::function<std::optional<std::string>()> userReason, FinalStoreRetry retry)
      : db_(db),
        cfg_(cfg),
        options_(options),
        bus_(bus),
        jobId_(jobId),
        stop_(std::move(stop)),
        cancelledByUser_(cancelledByUser),
        userReason_(std::move(userReason)),
        retry_(std::move(retry)) {}

  Result<void> Execute(int64_t syncPairId);

 private:
  Result<void> WakeUp(const models::Machine& machine);

  // Database writes of the run; their failures change nothing in its course.
  void SetStatus(std::string_view status) const {
    (void)models::JobRepository(db_).UpdateStatus(jobId_, status);
  }
  void SetLogFile(std::string_view path) const {
    (void)models::JobRepository(db_).SetLogFile(jobId_, path);
  }
  void EmitStatus(std::string_view status, std::string line = {}) const {
    bus_.Publish(StatusEvent(jobId_, std::string(status), std::move(line)));
  }

  // Failed outcome with `code`, `message` as stored text and event line.
  Error Failed(std::string_view code, const std::string& message, std::string eventLine,
               Error returned) const {
    StoreOutcome(db_, bus_, jobId_,
                 {.status = models::kStatusFailed,
                  .code = code,
                  .message = message,
                  .line = std::move(eventLine)},
                 retry_);
    return returned;
  }
  Error Cancelled() const;
  // A failed snapshot step: the job fails with its message.
  Error SnapshotFailed(RunOutput& output, const Error& error) const {
    output.Flush();
    if (stop_.stop_requested()) return Cancelled();
    return Failed(models::kCodeRsyncError, error.message(), error.message(),
                  Error::wrap("snapshot", error));
  }

  db::DB& db_;
  const config::Config& cfg_;
  const EngineOptions& options_;
  EventBus& bus_;
  const int64_t jobId_;
  const std::stop_token stop_;
  const std::atomic<bool>& cancelledByUser_;
  const std::function<std::optional<std::string>()> userReason_;
  const FinalStoreRetry retry_;
};

Error JobRun::Cancelled() const {
  const bool byUser = cancelledByUser_.load();
  std::string message(byUser ? kMessageCancelledUser : kMessageCancelledShutdown);
  if (byUser) {
    if (auto reason = userReason_(); reason && !reason->empty()) message = std::move(*reason);
  }
  StoreOutcome(db_, bus_, jobId_,
               {.status = models::kStatusCancelled,
                .code = byUser ? models::kCodeCancelledUser : models::kCodeCancelledShutdown,
                .message = message,
                .line = message},
               retry_);
  return Error(kCancelled);
}

Result<void> JobRun::Execute(int64_t syncPairId) {
  // Shutdown came before the run could begin: it never starts.
  if (stop_.stop_requested()) return Fail(Cancelled());
  auto pair = models::SyncPairRepository(db_).GetByID(syncPairId);
  if (!pair) return Fail(Error::wrap("fetching sync pair", pair.error()));

  // A machine that cannot be read leaves its side local.
  models::MachineRepository machines(db_);
  auto readMachine = [&](const std::optional<int64_t>& id) -> std::optional<models::Machine> {
    if (!id) return std::nullopt;
    auto m = machines.GetByID(*id);
    if (!m) return std::nullopt;
    return std::move(*m);
  };
  const std::optional<models::Machine> source = readMachine(pair->SourceMachineID);
  const std::optional<models::Machine> dest = readMachine(pair->DestMachineID);

  // The machine that is woken and whose key is used.
  const models::Machine* target = nullptr;
  if (pair->Direction == "pull" && source) {
    target = &*source;
  } else if (dest) {
    target = &*dest;
  }
  // The machine ssh dials: the target, or the source of a pair that copies
  // from a machine to the server.
  const models::Machine* remote = target != nullptr ? target : (source ? &*source : nullptr);

  RsyncConfig rsyncCfg{.ID = pair->ID,
                       .Name = pair->Name,
                       .SourceMachineID = pair->SourceMachineID,
                       .SourcePath = pair->SourcePath,
                       .DestMachineID = pair->DestMachineID,
                       .DestPath = pair->DestPath,
                       .Direction = pair->Direction,
                       .RsyncFlags = pair->RsyncFlags,
                       .Excludes = pair->ExcludePatternsList(),
                       .Source = BuildPath(source, pair->SourcePath),
                       .Dest = BuildPath(dest, pair->DestPath),
                       .RemotePort = remote != nullptr ? remote->Port : 22,
                       .ExtraArgs = {}};

  const std::string logPath = config::JobLogPath(cfg_.LogsDir(), jobId_);
  if (auto created = CreateLogFile(logPath); !created) {
    log::Warn("failed to create log file", {{"error", created.error()}});
  }

  SetStatus(models::kStatusWakingUp);
  EmitStatus(models::kStatusWakingUp);

  // Rows stored before the API refused unsafe values must not execute.
  if (auto safe =
          models::CheckTransferFields(*pair, source ? &*source : nullptr, dest ? &*dest : nullptr);
      !safe) {
    const Error refused = Error::wrap("refusing to start rsync", safe.error());
    return Fail(Failed(models::kCodeRsyncError, refused.message(), refused.message(),
                       Error::wrap("rsync error", refused)));
  }

  if (target) {
    if (auto woken = WakeUp(*target); !woken) return woken;
  }

  SetStatus(models::kStatusRunning);
  SetLogFile(logPath);
  EmitStatus(models::kStatusRunning);
  log::Info("job started", {{"job_id", jobId_}, {"pair", pair->Name}});

  std::string keyPath;
  std::optional<ReplacedKey> replaced;
  if (auto key = MachineKeyPath(db_, cfg_.SSHDir(), target, &replaced)) {
    keyPath = std::move(*key);
    if (replaced) {
      log::Warn("ssh key private file unusable, using server key", {{"job_id", jobId_},
                                                                    {"ssh_key_id", replaced->ID},
                                                                    {"label", replaced->Label},
                                                                    {"path", replaced->Path},
                                                                    {"error", replaced->Cause}});
    }
  } else {
    log::Warn("failed to resolve SSH key, using server key", {{"error", key.error()}});
    keyPath = ServerKeyPath(cfg_.SSHDir());
  }

  RsyncRunner runner(cfg_.SSHDir(), keyPath);
  RunOutput output(db_, bus_, jobId_, logPath, options_.LiveFlushDelay);
  if (auto started = output.Start(); !started) {
    const Error error = Error::wrap("starting rsync", started.error());
    return Fail(Failed(models::kCodeRsyncError, error.message(), error.message(),
                       Error::wrap("rsync error", error)));
  }
  const SayLine say = [&output](const std::string& line) { output.OnEntry("stdout", line); };
  auto snapshot = SnapshotRun::Prepare(
      db_, *pair, WrittenSide(*pair, source ? &*source : nullptr, dest ? &*dest : nullptr), keyPath,
      cfg_.SSHDir(), stop_, rsyncCfg, say);
  if (!snapshot) return Fail(SnapshotFailed(output, snapshot.error()));
  auto deletions = CheckDeletions(stop_, db_, cfg_.Safety, runner,
                                  *snapshot ? (*snapshot)->GuardedTransfer(rsyncCfg) : rsyncCfg,
                                  [&](std::string_view line) { output.OnEntry("stdout", line); });
  if (!deletions || !deletions->Refusal.empty()) {
    output.Flush();
    if (stop_.stop_requested() || !deletions) return Fail(Cancelled());
    const std::string& refusal = deletions->Refusal;
    return Fail(Failed(models::kCodeDeletionRefused, refusal, refusal, Error(refusal)));
  }
  FigureCollector figures;
  auto result = runner.Run(stop_, rsyncCfg, [&](std::string_view stream, std::string_view entry) {
    output.OnEntry(stream, entry);
    if (stream == "stdout") figures.AddEntry(entry);
  });
  output.Flush();
  StoreFigures(db_, jobId_, figures.Figures());

  if (stop_.stop_requested()) return Fail(Cancelled());
  // An rsync that ended by itself either reached the machine over ssh or
  // could not connect; one ended by a signal tells nothing.
  if (result && result->ExitCode >= 0 && remote != nullptr) {
    RecordReach(db_, remote->ID, result->ExitCode != kRemoteShellFailed);
  }
  if (!result) {
    const std::string message = result.error().message();
    return Fail(Failed(models::kCodeRsyncError, message, message,
                       Error::wrap("rsync error", result.error())));
  }
  if (result->ExitCode != 0) {
    return Fail(Failed(models::kCodeExitCode, result->Stderr, result->Stderr,
                       Error("rsync exited with code " + std::to_string(result->ExitCode) + ": " +
                             result->Stderr)));
  }
  if (*snapshot) {
    auto finished = (*snapshot)->Finish(stop_, say);
    if (!finished) return Fail(SnapshotFailed(output, finished.error()));
    output.Flush();
  }
  if (StoreOutcome(db_, bus_, jobId_, {.status = models::kStatusSuccess}, retry_)) {
    log::Info("job completed", {{"job_id", jobId_}, {"pair", pair->Name}});
  }
  return {};
}

Result<void> JobRun::WakeUp(const models::Machine& machine) {
  if (!machine.WoLEnabled || !machine.MACAddress) return {};
  auto mac = wol::ParseMAC(*machine.MACAddress);
  if (!mac) return {};

  std::optional<Error> sendError;
  if (auto sent = wol::Send(machine.BroadcastAddr.value_or(""), *mac); !sent) {
    log::Warn("WoL send failed", {{"host", machine.Host}, {"error", sent.error()}});
    sendError = sent.error();
  } else {
    log::Info("WoL magic packet sent", {{"host", machine.Host}, {"mac", *machine.MACAddress}});
  }

  auto ready = wol::WaitUntilReady(stop_, machine.Host, machine.Port,
                                   std::chrono::seconds(machine.WakeTimeoutSeconds),
                                   std::chrono::seconds(machine.WakeCheckIntervalSeconds));
  if (ready) {
    RecordReach(db_, machine.ID, true);
    return {};
  }
  if (stop_.stop_requested()) return Fail(Cancelled());
  RecordReach(db_, machine.ID, false);
  if (sendError) {
    return Fail(Failed(models::kCodeWoLSendFailed, sendError->message(),
                       "WoL send failed: " + sendError->message(),
                       Error::wrap("WoL send failed", *sendError)));
  }
  const std::string message = ready.error().message();
  return Fail(Failed(models::kCodeWoLTimeout, message, message,
                     Error::wrap("machine not ready", ready.error())));
}

}  // namespace

Engine::Engine(db::DB& db, const config::Config& cfg, EngineOptions options)
    : db_(db), cfg_(cfg), options_(options), launcher_(std::make_unique<RunLauncher>()) {}

FinalStoreRetry Engine::StoreRetry() const {
  return {.firstPause = options_.FinalStoreRetryPause, .stop = shutdown_.get_token()};
}

Engine::~Engine() {
  shutdown_.request_stop();
  launcher_->WaitIdle();
}

void Engine::RepairInterruptedRuns() {
  auto jobs = models::JobRepository(db_).EndUnfinished(
      models::kStatusCancelled, models::kCodeCancelledShutdown, kMessageServerStopped);
  if (!jobs) log::Error("failed to repair unfinished jobs", {{"error", jobs.error()}});
  auto keys = RemoveKeyCopies(cfg_.SSHDir());
  if (!keys) log::Warn("failed to remove leftover key copies", {{"error", keys.error()}});
  const std::vector<int64_t> repaired = jobs.value_or(std::vector<int64_t>{});
  const int removed = keys.value_or(0);
  if (!repaired.empty() || removed > 0) {
    log::Info("repaired unfinished jobs",
              {{"jobs", static_cast<int64_t>(repaired.size())}, {"key_copies", removed}});
  }
  // Each repaired job has reached its final status now, so it is reported
  // as every other end is: a crash does not go unheard.
  for (const int64_t jobId : repaired) ReportEnd(jobId, Fail(kCancelled));
}

void Engine::Start() {}

Result<int64_t> Engine::CreateJob(int64_t syncPairId, std::string_view trigger) {
  return models::JobRepository(db_).Create(syncPairId, trigger, models::kStatusQueued);
}

Result<void> Engine::Run(const std::stop_token& stop, int64_t jobId, int64_t syncPairId) {
  // A refused job never started: it ends at once, without started_at.
  auto skip = [&](Error refusal) -> Result<void> {
    const std::string message(kMessageSkippedBusy);
    StoreOutcome(db_, eventBus_, jobId,
                 {.status = models::kStatusCancelled, .message = message, .line = message},
                 StoreRetry());
    Result<void> refused = Fail(std::move(refusal));
    ReportEnd(jobId, refused);
    return refused;
  };
  if (auto running = queue_.GetJobID(syncPairId)) {
    return skip(Error::withCause(std::string(kJobAlreadyRunning.text) + ": job " +
                                     std::to_string(*running) + " is already running",
                                 Error(kJobAlreadyRunning)));
  }

  // The run's own cancellation fires on shutdown (the caller's token or the
  // engine's) or through the cancel function, which marks the run as
  // cancelled by the user first.
  std::stop_source runStop;
  std::stop_callback onStop(stop, [&runStop] { runStop.request_stop(); });
  std::stop_callback onShutdown(shutdown_.get_token(), [&runStop] { runStop.request_stop(); });
  std::atomic<bool> cancelledByUser{false};
  auto cancel = [&cancelledByUser, &runStop] {
    cancelledByUser.store(true);
    runStop.request_stop();
  };
  if (auto registered = queue_.Enqueue(syncPairId, jobId, cancel); !registered) {
    return skip(registered.error());
  }
  // Dequeue takes the registry lock, so once it has returned the cancel
  // function, which refers to this frame, is neither running nor reachable;
  // a cancel reason stored after that is dropped by the cancel itself.
  struct Deregister {
    Engine& engine;
    int64_t syncPairId, jobId;
    ~Deregister() {
      engine.queue_.Dequeue(syncPairId);
      engine.ForgetCancelReason(jobId);
    }
  } deregister{*this, syncPairId, jobId};

  // A cancel request that came before the registration found no run to stop
  // and stored "cancelled" itself; the job must not run after all.
  if (auto job = models::JobRepository(db_).GetByID(jobId);
      job && job->Status == models::kStatusCancelled) {
    eventBus_.CloseJobChannels(jobId);
    Result<void> cancelled = Fail(kCancelled);
    ReportEnd(jobId, cancelled);
    return cancelled;
  }

  JobRun run(
      db_, cfg_, options_, eventBus_, jobId, runStop.get_token(), cancelledByUser,
      [this, jobId] { return CancelReason(jobId); }, StoreRetry());
  Result<void> outcome = run.Execute(syncPairId);
  ReportEnd(jobId, outcome);
  return outcome;
}

void Engine::ReportEnd(int64_t jobId, const Result<void>& outcome) {
  auto job = models::JobRepository(db_).GetByID(jobId);
  if (!job || !models::IsFinalStatus(job->Status)) {
    return;
  }
  JobEnd end{.job = std::move(*job), .error = {}};
  if (end.job.Status != models::kStatusSuccess) {
    // A failed run's own error says the most ("rsync exited with code 23:
    // ..."); a cancelled one has only its stored message.
    end.error = end.job.Status == models::kStatusFailed && !outcome
                    ? outcome.error().message()
                    : end.job.ErrorMessage.value_or("");
    log::Warn("job ended", {{"job_id", jobId},
                            {"sync_pair_id", end.job.SyncPairID},
                            {"status", end.job.Status},
                            {"error_code", end.job.ErrorCode.value_or("")},
                            {"error", end.error}});
  }
  if (JobObserver* observer = observer_.load()) observer->JobEnded(end);
}

Result<void> Engine::Launch(int64_t jobId, int64_t syncPairId, RunEnded onEnd) {
  auto started = launcher_->Launch([this, jobId, syncPairId, onEnd = std::move(onEnd)] {
    auto result = Run(std::stop_token{}, jobId, syncPairId);
    if (onEnd) onEnd(result);
  });
  if (started) return {};
  // The job would wait "queued" until the next start-up: it fails now.
  const std::string message = started.error().message();
  StoreOutcome(db_, eventBus_, jobId,
               {.status = models::kStatusFailed,
                .code = models::kCodeRsyncError,
                .message = message,
                .line = message},
               StoreRetry());
  ReportEnd(jobId, started);
  return started;
}

bool Engine::Cancel(int64_t jobId, int64_t syncPairId, bool byUser, std::string_view reason) {
  {
    MutexLock lock(reasonsMu_);
    cancelReasons_[jobId] = std::string(reason);
  }
  const bool stopped = queue_.CancelJob(syncPairId, jobId, byUser);
  if (!stopped) ForgetCancelReason(jobId);
  return stopped;
}

size_t Engine::Shutdown(std::chrono::steady_clock::time_point deadline) {
  if (const size_t active = launcher_->Active(); active > 0) {
    log::Info("cancelling running jobs", {{"jobs", static_cast<int64_t>(active)}});
  }
  shutdown_.request_stop();
  if (launcher_->WaitIdleUntil(deadline)) return 0;
  const size_t left = launcher_->Active();
  log::Warn("jobs still running at the shutdown deadline", {{"jobs", static_cast<int64_t>(left)}});
  return left;
}

std::optional<std::string> Engine::CancelReason(int64_t jobId) const {
  MutexLock lock(reasonsMu_);
  auto it = cancelReasons_.find(jobId);
  if (it == cancelReasons_.end()) return std::nullopt;
  return it->second;
}

void Engine::ForgetCancelReason(int64_t jobId) {
  MutexLock lock(reasonsMu_);
  cancelReasons_.erase(jobId);
}

size_t Engine::ActiveRuns() const { return launcher_->Active(); }

Subscription Engine::SubscribeJob(int64_t jobId) { return eventBus_.Subscribe(jobId); }

Subscription Engine::SubscribeGlobal() { return eventBus_.SubscribeGlobal(); }

}  // namespace tidewell::syncengine
