/*
 * Turns finished jobs and pair events into notifications for the configured channels. The observer
 * methods only fill in a Notification and push a copy to each channel's queue, which keeps them
 * short for their callers. The slow work (reading the pair's name, building the JSON, sending)
 * sits in the delivery functions that Create gives to the queues.
 */
#include "notify/notifier.h"

#include <algorithm>
#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "models/syncpair.h"
#include "notify/command.h"
#include "notify/webhook.h"
#include "notify/webhook_delivery.h"

namespace tidewell::notify {

// Public so that make_unique can call it, yet closed to others: Key is private, and its explicit
// constructor rules out a bare {} as well.
Notifier::Notifier(Key, db::DB& db, const config::NotifyConfig& cfg) : db_(db), cfg_(cfg) {}

Notifier::~Notifier() { Shutdown(std::chrono::steady_clock::now()); }

Result<std::unique_ptr<Notifier>> Notifier::Create(db::DB& db, const config::NotifyConfig& cfg,
                                                   const NotifierOptions& options) {
  auto notifier = std::make_unique<Notifier>(Key{}, db, cfg);
  // The delivery functions keep this raw pointer. It stays good when the unique_ptr is moved,
  // since the object itself stays put, and the destructor shuts both queues down before any member
  // goes.
  Notifier* self = notifier.get();
  const std::chrono::milliseconds timeout = std::chrono::seconds(cfg.TimeoutSeconds);

  if (!cfg.WebhookURL.empty()) {
    auto url = config::ParseWebhookUrl(cfg.WebhookURL);
    if (!url) return Fail(Error::wrap("notify.webhook_url", url.error()));
    auto client = WebhookClient::Create(*url, cfg.WebhookCAFile);
    if (!client) return Fail(client.error());
    RetryPolicy policy{.pauses = options.retryPauses, .timeout = timeout};
    notifier->webhook_.emplace("webhook", options.queueCapacity,
                               [self, client = std::move(*client), policy](
                                   const Notification& n, const std::stop_token& stop) {
                                 const std::string body = DumpJson(Payload(self->WithPairName(n)));
                                 DeliverWebhook(client, n.job.ID, body, policy, stop);
                               });
  }
  if (!cfg.Command.empty()) {
    notifier->command_.emplace(
        "command", options.queueCapacity,
        [self, timeout](const Notification& queued, const std::stop_token& stop) {
          // Looked up once for both uses, so the variables and the JSON on standard input carry
          // the same name.
          const Notification n = self->WithPairName(queued);
          const auto env = CommandEnvironment(Variables(n));
          auto ran = RunCommand(self->cfg_.Command, env, DumpJson(Payload(n)), timeout, stop);
          if (!ran) {
            log::Warn("notify: command failed", {{"job_id", n.job.ID}, {"error", ran.error()}});
          }
        });
  }
  return notifier;
}

void Notifier::JobEnded(const syncengine::JobEnd& end) {
  if (std::find(cfg_.On.begin(), cfg_.On.end(), end.job.Status) == cfg_.On.end()) return;
  Queue({.job = end.job, .pairName = std::nullopt, .error = end.error});
}

void Notifier::PairStale(const scheduler::StaleReport& report) {
  QueuePairEvent(kEventPairStale, report);
}

void Notifier::PairRecovered(const scheduler::StaleReport& report) {
  QueuePairEvent(kEventPairRecovered, report);
}

void Notifier::QueuePairEvent(std::string_view event, const scheduler::StaleReport& report) {
  Notification n;
  // The job's ID stays 0, so a warning about a pair's event shows job_id 0.
  n.job.SyncPairID = report.SyncPairID;
  n.pairName = report.Name;
  n.pairEvent = PairEvent{.Event = std::string(event),
                          .LastSuccess = report.LastSuccess,
                          .StaleAfterHours = report.StaleAfterHours};
  Queue(n);
}

void Notifier::Queue(const Notification& n) {
  if (webhook_) webhook_->Push(n);
  if (command_) command_->Push(n);
}

void Notifier::Shutdown(std::chrono::steady_clock::time_point deadline) {
  // The deadline is a point in time, not a duration, so the two waits share it and do not add up.
  if (webhook_) webhook_->Shutdown(deadline);
  if (command_) command_->Shutdown(deadline);
}

// Works on a copy. When the look-up fails, pairName stays as it came: nullopt for a job, the
// report's name for a pair's event.
Notification Notifier::WithPairName(const Notification& n) const {
  Notification out = n;
  if (auto pair = models::SyncPairRepository(db_).GetByID(n.job.SyncPairID)) {
    out.pairName = pair->Name;
  }
  return out;
}

}  // namespace tidewell::notify
