#include "syncengine/engine.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "common/log.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "models/command_fields.h"
#include "models/job.h"
#include "models/machine.h"
#include "models/syncpair.h"
#include "syncengine/internal/deletion_check.h"
#include "syncengine/internal/run_launcher.h"
#include "syncengine/internal/run_output.h"
#include "syncengine/machine_key.h"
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

// How a job ended: its final status, the error code and message stored with
// it (the message alone for a skipped job, neither for success) and the
// line of the final status event.
struct Outcome {
  std::string_view status;
  std::optional<std::string_view> code = std::nullopt;
  std::optional<std::string> message = std::nullopt;
  std::string line = {};
};

// Every end of a job passes here: stores the outcome (code and message
// first, so that whoever reads the final status finds them), publishes the
// final status event and ends the job's subscriptions. Failed writes change
// nothing in the course of the run.
void StoreOutcome(db::DB& db, EventBus& bus, int64_t jobId, Outcome outcome) {
  models::JobRepository jobs(db);
  if (outcome.message) (void)jobs.SetError(jobId, outcome.code, *outcome.message);
  (void)jobs.UpdateStatus(jobId, outcome.status);
  bus.Publish(StatusEvent(jobId, std::string(outcome.status), std::move(outcome.line)));
  bus.CloseJobChannels(jobId);
}

// One run of a sync pair after it has been registered: the steps from
// reading the pair to the final status.
class JobRun {
 public:
  JobRun(db::DB& db, const config::Config& cfg, const EngineOptions& options, EventBus& bus,
         int64_t jobId, std::stop_token stop, const std::atomic<bool>& cancelledByUser,
         std::function<std::optional<std::string>()> userReason)
      : db_(db),
        cfg_(cfg),
        options_(options),
        bus_(bus),
        jobId_(jobId),
        stop_(std::move(stop)),
        cancelledByUser_(cancelledByUser),
        userReason_(std::move(userReason)) {}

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
    StoreOutcome(
        db_, bus_, jobId_,
        {.status = kStatusFailed, .code = code, .message = message, .line = std::move(eventLine)});
    return returned;
  }
  Error Cancelled() const;
  // A failed snapshot step: the job fails with its message.
  Error SnapshotFailed(RunOutput& output, const Error& error) const {
    output.Flush();
    if (stop_.stop_requested()) return Cancelled();
    return Failed(kCodeRsyncError, error.message(), error.message(),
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
};

Error JobRun::Cancelled() const {
  const bool byUser = cancelledByUser_.load();
  std::string message(byUser ? kMessageCancelledUser : kMessageCancelledShutdown);
  if (byUser) {
    if (auto reason = userReason_(); reason && !reason->empty()) message = std::move(*reason);
  }
  StoreOutcome(db_, bus_, jobId_,
               {.status = kStatusCancelled,
                .code = byUser ? kCodeCancelledUser : kCodeCancelledShutdown,
                .message = message,
                .line = message});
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

  SetStatus(kStatusWakingUp);
  EmitStatus(kStatusWakingUp);

  // Rows stored before the API refused unsafe values must not execute.
  if (auto safe =
          models::CheckTransferFields(*pair, source ? &*source : nullptr, dest ? &*dest : nullptr);
      !safe) {
    const Error refused = Error::wrap("refusing to start rsync", safe.error());
    return Fail(Failed(kCodeRsyncError, refused.message(), refused.message(),
                       Error::wrap("rsync error", refused)));
  }

  if (target) {
    if (auto woken = WakeUp(*target); !woken) return woken;
  }

  SetStatus(kStatusRunning);
  SetLogFile(logPath);
  EmitStatus(kStatusRunning);
  log::Info("job started", {{"job_id", jobId_}, {"pair", pair->Name}});

  std::string keyPath;
  if (auto key = MachineKeyPath(db_, cfg_.SSHDir(), target)) {
    keyPath = std::move(*key);
  } else {
    log::Warn("failed to resolve SSH key, using server key", {{"error", key.error()}});
    keyPath = ServerKeyPath(cfg_.SSHDir());
  }

  RsyncRunner runner(cfg_.SSHDir(), keyPath);
  RunOutput output(db_, bus_, jobId_, logPath, options_.LiveFlushDelay);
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
    return Fail(Failed(kCodeDeletionRefused, refusal, refusal, Error(refusal)));
  }
  auto result = runner.Run(stop_, rsyncCfg, [&](std::string_view stream, std::string_view entry) {
    output.OnEntry(stream, entry);
  });
  output.Flush();

  if (stop_.stop_requested()) return Fail(Cancelled());
  if (!result) {
    const std::string message = result.error().message();
    return Fail(
        Failed(kCodeRsyncError, message, message, Error::wrap("rsync error", result.error())));
  }
  if (result->ExitCode != 0) {
    return Fail(Failed(kCodeExitCode, result->Stderr, result->Stderr,
                       Error("rsync exited with code " + std::to_string(result->ExitCode) + ": " +
                             result->Stderr)));
  }
  if (*snapshot) {
    auto finished = (*snapshot)->Finish(stop_, say);
    if (!finished) return Fail(SnapshotFailed(output, finished.error()));
    output.Flush();
  }
  StoreOutcome(db_, bus_, jobId_, {.status = kStatusSuccess});
  log::Info("job completed", {{"job_id", jobId_}, {"pair", pair->Name}});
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
  if (ready) return {};
  if (stop_.stop_requested()) return Fail(Cancelled());
  if (sendError) {
    return Fail(Failed(kCodeWoLSendFailed, sendError->message(),
                       "WoL send failed: " + sendError->message(),
                       Error::wrap("WoL send failed", *sendError)));
  }
  const std::string message = ready.error().message();
  return Fail(
      Failed(kCodeWoLTimeout, message, message, Error::wrap("machine not ready", ready.error())));
}

}  // namespace

Engine::Engine(db::DB& db, const config::Config& cfg, EngineOptions options)
    : db_(db), cfg_(cfg), options_(options), launcher_(std::make_unique<RunLauncher>()) {}

Engine::~Engine() {
  shutdown_.request_stop();
  launcher_->WaitIdle();
}

void Engine::RepairInterruptedRuns() {
  auto jobs = models::JobRepository(db_).EndUnfinished(kStatusCancelled, kCodeCancelledShutdown,
                                                       kMessageServerStopped);
  if (!jobs) log::Error("failed to repair unfinished jobs", {{"error", jobs.error()}});
  auto keys = RemoveKeyCopies(cfg_.SSHDir());
  if (!keys) log::Warn("failed to remove leftover key copies", {{"error", keys.error()}});
  const int64_t repaired = jobs.value_or(0);
  const int removed = keys.value_or(0);
  if (repaired > 0 || removed > 0) {
    log::Info("repaired unfinished jobs", {{"jobs", repaired}, {"key_copies", removed}});
  }
}

void Engine::Start() {}

Result<int64_t> Engine::CreateJob(int64_t syncPairId, std::string_view trigger) {
  return models::JobRepository(db_).Create(syncPairId, trigger, kStatusQueued);
}

Result<void> Engine::Run(const std::stop_token& stop, int64_t jobId, int64_t syncPairId) {
  // A refused job never started: it ends at once, without started_at.
  auto skip = [&](Error refusal) -> Result<void> {
    const std::string message(kMessageSkippedBusy);
    StoreOutcome(db_, eventBus_, jobId,
                 {.status = kStatusCancelled, .message = message, .line = message});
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
      job && job->Status == kStatusCancelled) {
    eventBus_.CloseJobChannels(jobId);
    Result<void> cancelled = Fail(kCancelled);
    ReportEnd(jobId, cancelled);
    return cancelled;
  }

  JobRun run(db_, cfg_, options_, eventBus_, jobId, runStop.get_token(), cancelledByUser,
             [this, jobId] { return CancelReason(jobId); });
  Result<void> outcome = run.Execute(syncPairId);
  ReportEnd(jobId, outcome);
  return outcome;
}

void Engine::ReportEnd(int64_t jobId, const Result<void>& outcome) {
  auto job = models::JobRepository(db_).GetByID(jobId);
  if (!job || (job->Status != kStatusSuccess && job->Status != kStatusFailed &&
               job->Status != kStatusCancelled)) {
    return;
  }
  JobEnd end{.job = std::move(*job), .error = {}};
  if (end.job.Status != kStatusSuccess) {
    // A failed run's own error says the most ("rsync exited with code 23:
    // ..."); a cancelled one has only its stored message.
    end.error = end.job.Status == kStatusFailed && !outcome ? outcome.error().message()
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
  const bool started = launcher_->Launch([this, jobId, syncPairId, onEnd = std::move(onEnd)] {
    auto result = Run(std::stop_token{}, jobId, syncPairId);
    if (onEnd) onEnd(result);
  });
  if (!started) return Fail("starting a thread for the run: the system refused one");
  return {};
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
