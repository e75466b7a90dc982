#include "syncengine/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "common/log.h"
#include "models/command_fields.h"
#include "models/job.h"
#include "models/machine.h"
#include "models/sshkey.h"
#include "models/syncpair.h"
#include "sshmanager/keys.h"
#include "syncengine/rsync_runner.h"
#include "syncengine/run_output.h"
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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  close(fd);
  return {};
}

// One run of a sync pair after it has been registered: the steps from
// reading the pair to the final status.
class JobRun {
 public:
  JobRun(db::DB& db, const config::Config& cfg, EventBus& bus, int64_t jobId, std::stop_token stop,
         const std::atomic<bool>& cancelledByUser)
      : db_(db),
        cfg_(cfg),
        bus_(bus),
        jobId_(jobId),
        stop_(std::move(stop)),
        cancelledByUser_(cancelledByUser) {}

  Result<void> Execute(int64_t syncPairId);

 private:
  Result<void> WakeUp(const models::Machine& machine);
  Result<std::string> ResolveSSHKey(const models::Machine* target) const;
  std::string ServerKeyPath() const {
    return cfg_.SSHDir() + "/" + std::string(sshmanager::kServerKeyFileName);
  }

  // Database writes of the run; their failures change nothing in its course.
  void SetStatus(std::string_view status) const {
    (void)models::JobRepository(db_).UpdateStatus(jobId_, status);
  }
  void SetError(std::string_view code, std::string_view message) const {
    (void)models::JobRepository(db_).SetError(jobId_, code, message);
  }
  void SetLogFile(std::string_view path) const {
    (void)models::JobRepository(db_).SetLogFile(jobId_, path);
  }
  void EmitStatus(std::string_view status, std::string line = {}) const {
    bus_.Publish(StatusEvent(jobId_, std::string(status), std::move(line)));
  }
  // Ends every subscription of the job, after its final status event.
  void CloseSubscriptions() const { bus_.CloseJobChannels(jobId_); }

  // Failed outcome with `code`, `message` as stored text and event line.
  Error Failed(std::string_view code, const std::string& message, std::string eventLine,
               Error returned) const {
    SetStatus(kStatusFailed);
    SetError(code, message);
    EmitStatus(kStatusFailed, std::move(eventLine));
    CloseSubscriptions();
    return returned;
  }
  Error Cancelled() const;

  db::DB& db_;
  const config::Config& cfg_;
  EventBus& bus_;
  const int64_t jobId_;
  const std::stop_token stop_;
  const std::atomic<bool>& cancelledByUser_;
};

Error JobRun::Cancelled() const {
  const bool byUser = cancelledByUser_.load();
  const std::string_view code = byUser ? kCodeCancelledUser : kCodeCancelledShutdown;
  const std::string message(byUser ? kMessageCancelledUser : kMessageCancelledShutdown);
  SetError(code, message);
  SetStatus(kStatusCancelled);
  EmitStatus(kStatusCancelled, message);
  CloseSubscriptions();
  return Error(kCancelled);
}

Result<void> JobRun::Execute(int64_t syncPairId) {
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
                       .Dest = BuildPath(dest, pair->DestPath)};

  const std::string logPath = cfg_.LogsDir() + "/" + std::to_string(jobId_) + ".log";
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

  // The machine that is woken and whose key is used.
  const models::Machine* target = nullptr;
  if (pair->Direction == "pull" && source) {
    target = &*source;
  } else if (dest) {
    target = &*dest;
  }
  if (target) {
    if (auto woken = WakeUp(*target); !woken) return woken;
  }

  SetStatus(kStatusRunning);
  SetLogFile(logPath);
  EmitStatus(kStatusRunning);
  log::Info("job started", {{"job_id", jobId_}, {"pair", pair->Name}});

  std::string keyPath;
  if (auto key = ResolveSSHKey(target)) {
    keyPath = std::move(*key);
  } else {
    log::Warn("failed to resolve SSH key, using server key", {{"error", key.error()}});
    keyPath = ServerKeyPath();
  }

  RsyncRunner runner(cfg_.SSHDir(), keyPath);
  RunOutput output(db_, bus_, jobId_, logPath);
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
  SetStatus(kStatusSuccess);
  EmitStatus(kStatusSuccess);
  log::Info("job completed", {{"job_id", jobId_}, {"pair", pair->Name}});
  CloseSubscriptions();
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

Result<std::string> JobRun::ResolveSSHKey(const models::Machine* target) const {
  if (!target || !target->SSHKeyID) return ServerKeyPath();
  auto key = models::SSHKeyRepository(db_).GetByID(*target->SSHKeyID);
  if (!key) return Fail(Error::wrap("fetching ssh key", key.error()));
  // An imported key has no private file here; without -i, ssh would sign in
  // with the OS account's identities and known hosts instead.
  if (key->PrivateKeyPath.empty()) {
    return Fail("ssh key " + std::to_string(key->ID) + " has no private key file");
  }
  return key->PrivateKeyPath;
}

}  // namespace

Engine::Engine(db::DB& db, const config::Config& cfg) : db_(db), cfg_(cfg) {}

void Engine::Start() {}

Result<int64_t> Engine::CreateJob(int64_t syncPairId, std::string_view trigger) {
  return models::JobRepository(db_).Create(syncPairId, trigger, kStatusQueued);
}

Result<void> Engine::Run(const std::stop_token& stop, int64_t jobId, int64_t syncPairId) {
  if (auto running = queue_.GetJobID(syncPairId)) {
    return Fail(Error::withCause(std::string(kJobAlreadyRunning.text) + ": job " +
                                     std::to_string(*running) + " is already running",
                                 Error(kJobAlreadyRunning)));
  }

  // The run's own cancellation fires on shutdown (the caller's token) or
  // through the cancel function, which marks the run as cancelled by the
  // user first.
  std::stop_source runStop;
  std::stop_callback onShutdown(stop, [&runStop] { runStop.request_stop(); });
  std::atomic<bool> cancelledByUser{false};
  auto cancel = [&cancelledByUser, &runStop] {
    cancelledByUser.store(true);
    runStop.request_stop();
  };
  if (auto registered = queue_.Enqueue(syncPairId, jobId, cancel); !registered) {
    return Fail(registered.error());
  }
  // Dequeue takes the registry lock, so once it has returned the cancel
  // function, which refers to this frame, is neither running nor reachable.
  struct Deregister {
    Queue& queue;
    int64_t syncPairId;
    ~Deregister() { queue.Dequeue(syncPairId); }
  } deregister{queue_, syncPairId};

  // A cancel request that came before the registration found no run to stop
  // and stored "cancelled" itself; the job must not run after all.
  if (auto job = models::JobRepository(db_).GetByID(jobId);
      job && job->Status == kStatusCancelled) {
    eventBus_.CloseJobChannels(jobId);
    const Result<void> cancelled = Fail(kCancelled);
    ReportEnd(jobId, cancelled);
    return cancelled;
  }

  JobRun run(db_, cfg_, eventBus_, jobId, runStop.get_token(), cancelledByUser);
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

bool Engine::Cancel(int64_t jobId, int64_t syncPairId, bool byUser) {
  return queue_.CancelJob(syncPairId, jobId, byUser);
}

Subscription Engine::SubscribeJob(int64_t jobId) { return eventBus_.Subscribe(jobId); }

Subscription Engine::SubscribeGlobal() { return eventBus_.SubscribeGlobal(); }

}  // namespace tidewell::syncengine
