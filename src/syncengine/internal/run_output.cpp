/*
 * Sends a run's output two ways: straight to the log file, and through two buffers to the database
 * and the event bus. `mu_` guards the buffers and `oldest_`, and is held through the store and the
 * publishing. `oldest_` drives the timer thread: the first entry into empty buffers sets it and
 * wakes the thread, and a flush clears it.
 */
#include "syncengine/internal/run_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/thread.h"
#include "models/job_log.h"

namespace tidewell::syncengine {

RunOutput::RunOutput(db::DB& db, EventBus& bus, int64_t jobId, const std::string& logPath,
                     std::chrono::milliseconds maxDelay)
    : db_(db),
      bus_(bus),
      jobId_(jobId),
      logFile_(open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)),
      maxDelay_(maxDelay) {
  stdout_.reserve(kLogBatchSize);
  stderr_.reserve(kLogBatchSize);
}

Result<void> RunOutput::Start() {
  auto timer =
      StartThread("log flush", [this](const std::stop_token& stop) { FlushWhenDue(stop); });
  if (!timer) return Fail(timer.error());
  timer_ = std::move(*timer);
  return {};
}

void RunOutput::OnEntry(std::string_view stream, std::string_view entry) {
  AppendToLogFile(entry);
  MutexLock lock(mu_);
  (stream == "stdout" ? stdout_ : stderr_).emplace_back(entry);
  if (stdout_.size() >= kLogBatchSize || stderr_.size() >= kLogBatchSize) {
    // Both streams go, not just the full one: 50 entries of standard output take 3 waiting ones of
    // standard error with them.
    FlushLocked();
  } else if (!oldest_) {
    oldest_ = std::chrono::steady_clock::now();
    pending_.notify_all();
  }
}

void RunOutput::Flush() {
  MutexLock lock(mu_);
  FlushLocked();
}

void RunOutput::FlushLocked() {
  FlushStream("stdout", stdout_);
  FlushStream("stderr", stderr_);
  oldest_.reset();
}

void RunOutput::FlushStream(std::string_view stream, std::vector<std::string>& entries) {
  if (entries.empty()) return;
  (void)models::JobLogRepository(db_).InsertBatch(jobId_, stream, entries);
  // Comes after the insert because it moves the texts out of the buffer.
  for (std::string& e : entries) bus_.Publish(LogEvent(jobId_, std::string(stream), std::move(e)));
  entries.clear();
}

void RunOutput::FlushWhenDue(const std::stop_token& stop) {
  MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    if (!oldest_) {
      lock.Wait(pending_, stop, [this]() REQUIRES(mu_) { return oldest_.has_value(); });
      continue;
    }
    // A batch flush in between moves or clears the oldest entry's time.
    const auto due = *oldest_ + maxDelay_;
    // With a delay of 500 ms, an entry at 0 is due at 500; if a batch flush at 200 is followed by
    // an entry at 300, this wait ends and the next is due at 800.
    const auto arrived = *oldest_;
    if (lock.WaitUntil(pending_, stop, due, [&]() REQUIRES(mu_) { return oldest_ != arrived; })) {
      continue;
    }
    // On a stop the entries stay buffered until Flush() is called.
    if (!stop.stop_requested()) FlushLocked();
  }
}

void RunOutput::AppendToLogFile(std::string_view entry) const {
  const int fd = logFile_.get();
  if (fd < 0) return;
  std::string text;
  text.reserve(entry.size() + 1);
  text.append(entry).push_back('\n');
  std::string_view rest = text;
  // write may take only part of the text, so the loop goes on with what is left.
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tidewell::syncengine
