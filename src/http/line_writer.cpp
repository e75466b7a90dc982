#include "http/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tidewell::http {
namespace {

constexpr size_t kKeptBatchBytes = size_t{64} * 1024;

}  // namespace

LineWriter::LineWriter(int fd, size_t budgetBytes)
    : fd_(fd), budget_(budgetBytes), thread_([this](const std::stop_token& stop) { Run(stop); }) {}

LineWriter::~LineWriter() {
  thread_.request_stop();
  thread_.join();
  // The thread is gone: what it left is written now if the descriptor
  // takes it at once, and dropped otherwise.
  std::stop_source stopped;
  // A token already stopped makes WriteAll poll with a zero timeout, so this drain gives up at the
  // first moment the descriptor is full.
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
    queue_.push_back(std::move(line));
  }
  if (wake) cv_.notify_one();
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
    // A write may take only part of the data; the loop polls again for the rest.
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
    // Every line pending goes out in one write rather than one each. The
    // lines count against the budget until they are written.
    batch.clear();
    if (dropped > 0) batch = "request log: " + std::to_string(dropped) + " lines dropped\n";
    size_t taken = 0;
    for (const auto& line : lines) {
      batch += line;
      taken += line.size();
    }
    lines.clear();
    bool written = WriteAll(batch, stop);
    {
      MutexLock lock(mu_);
      queued_ -= taken;
    }
    if (!written) return;
    // What a burst made stays bounded by the budget; past a usual batch's
    // size it is given back.
    if (batch.capacity() > kKeptBatchBytes) std::string().swap(batch);
  }
}

}  // namespace tidewell::http
