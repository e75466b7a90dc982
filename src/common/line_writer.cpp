#include "common/line_writer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tidewell {
namespace {

// Starts the writer's thread with every signal blocked: it may be made
// before the process blocks the signals it waits for (the log's first
// record comes early), and a signal must never be taken, or its default
// action applied, on a thread that only writes.
template <typename Fn>
std::jthread StartWithSignalsBlocked(Fn fn) {
  struct BlockedHere {
    sigset_t previous;
    BlockedHere() {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &previous);
    }
    ~BlockedHere() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } blocked;  // the new thread inherits the mask; this one gets its own back
  return std::jthread(std::move(fn));
}

// A batch buffer grown past this by a burst is given back after the write.
constexpr size_t kKeptBatchBytes = size_t{64} * 1024;

}  // namespace

LineWriter::LineWriter(int fd, size_t budgetBytes, std::function<std::string(uint64_t)> report)
    : fd_(fd),
      budget_(budgetBytes),
      report_(std::move(report)),
      thread_(StartWithSignalsBlocked([this](const std::stop_token& stop) { Run(stop); })) {}

LineWriter::~LineWriter() {
  thread_.request_stop();
  thread_.join();
  // The thread is gone: what it left is written now if the descriptor
  // takes it at once, and dropped otherwise.
  std::stop_source stopped;
  stopped.request_stop();
  for (const auto& line : queue_) {
    if (!WriteAll(line, stopped.get_token())) break;
  }
}

void LineWriter::Push(std::string line) {
  bool wake = false;
  {
    MutexLock lock(mu_);
    if (queued_ + line.size() > budget_) {
      ++dropped_;
      return;
    }
    // The thread takes the whole queue each time it wakes and looks at it
    // again before it sleeps: only a line into an empty queue can find it
    // asleep, so only that one wakes it.
    wake = queue_.empty();
    queued_ += line.size();
    ++pushed_;
    queue_.push_back(std::move(line));
  }
  if (wake) cv_.notify_one();
}

void LineWriter::Flush() {
  MutexLock lock(mu_);
  const uint64_t target = pushed_;
  lock.Wait(written_, [&]() REQUIRES(mu_) { return done_ >= target || failed_; });
}

bool LineWriter::WriteAll(std::string_view data, const std::stop_token& stop) {
  while (!data.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, stop.stop_requested() ? 0 : 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (stop.stop_requested()) return false;
      continue;
    }
    if ((p.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) return false;
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void LineWriter::Run(const std::stop_token& stop) {
  std::deque<std::string> lines;
  std::string batch;
  for (;;) {
    uint64_t dropped = 0;
    {
      MutexLock lock(mu_);
      lock.Wait(cv_, stop, [this]() REQUIRES(mu_) { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped
      lines.swap(queue_);
      std::swap(dropped, dropped_);
    }
    // Every line pending goes out in one write rather than one each (a
    // write and a wake-up per line cost a busy server dearly). The lines
    // count against the budget until they are written.
    batch.clear();
    if (dropped > 0) batch = report_(dropped);
    size_t taken = 0;
    for (const auto& line : lines) {
      batch += line;
      taken += line.size();
    }
    const uint64_t count = lines.size();
    lines.clear();
    const bool ok = WriteAll(batch, stop);
    {
      MutexLock lock(mu_);
      queued_ -= taken;
      done_ += count;
      failed_ = failed_ || !ok;
    }
    written_.notify_all();
    if (!ok) return;
    if (batch.capacity() > kKeptBatchBytes) std::string().swap(batch);
  }
}

}  // namespace tidewell
