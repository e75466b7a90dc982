// Notifications of finished jobs: the engine's observer that hands each job
// ending with a status listed in `notify.on` to the webhook and the command
// channels, each with its own bounded queue and thread, so that a slow or
// dead receiver never holds up a run. As the scheduler's observer it hands
// them the stale and recovered pairs of the dead-man's switch too.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "db/db.h"
#include "notify/delivery_queue.h"
#include "scheduler/tick_observer.h"
#include "syncengine/job_observer.h"

namespace tidewell::notify {

// How long pending deliveries may take once the server shuts down.
inline constexpr auto kShutdownGrace = std::chrono::seconds(2);

struct NotifierOptions {
  // Notifications each channel holds before it drops new ones.
  size_t queueCapacity = 100;
  // Pauses between the webhook's attempts (three attempts).
  std::vector<std::chrono::milliseconds> retryPauses = {std::chrono::seconds(1),
                                                        std::chrono::seconds(5)};
};

class Notifier : public syncengine::JobObserver, public scheduler::TickObserver {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Channels for what `cfg` configures (none when it configures neither).
  // `db` and `cfg` must outlive the notifier. Errors: those of
  // WebhookClient::Create.
  static Result<std::unique_ptr<Notifier>> Create(db::DB& db, const config::NotifyConfig& cfg,
                                                  const NotifierOptions& options = {});
  // For Create only.
  Notifier(Key, db::DB& db, const config::NotifyConfig& cfg);
  ~Notifier() override;

  // Queues the job for every channel when its status is one of `on`.
  void JobEnded(const syncengine::JobEnd& end) override;

  // Queues "pair.stale" / "pair.recovered" for every channel.
  void PairStale(const scheduler::StaleReport& report) override;
  void PairRecovered(const scheduler::StaleReport& report) override;

  // Lets pending deliveries run until `deadline`, then stops them; see
  // DeliveryQueue::Shutdown. Jobs that end afterwards are dropped.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  void Queue(const Notification& n);
  void QueuePairEvent(std::string_view event, const scheduler::StaleReport& report);
  // The sync pair's name read now, on a channel's thread.
  Notification WithPairName(const Notification& n) const;

  db::DB& db_;
  const config::NotifyConfig& cfg_;
  std::optional<DeliveryQueue> webhook_, command_;
};

}  // namespace tidewell::notify
