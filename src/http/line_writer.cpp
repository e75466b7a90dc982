/*
 * Push moves lines into a queue under the mutex, and one thread takes them out singly and writes
 * them with the mutex released, so a slow descriptor delays that thread and not the callers. Once
 * the destructor has joined the thread, it drains the rest of the queue itself.
 */
#include "http/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tidewell::http {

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
  {
    MutexLock lock(mu_);
    // With a budget of 100 and 90 bytes queued, a 10-byte line still fits and an 11-byte one is
    // dropped.
    if (queued_ + line.size() > budget_) {
      ++dropped_;
      return;
    }
    queued_ += line.size();
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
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
  for (;;) {
    std::string line;
    uint64_t dropped = 0;
    {
      MutexLock lock(mu_);
      lock.Wait(cv_, stop, [this]() REQUIRES(mu_) { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped
      line = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= line.size();
      // Takes the count and resets it under the same lock, so each dropped line is reported once.
      std::swap(dropped, dropped_);
    }
    if (dropped > 0) {
      std::string report = "request log: " + std::to_string(dropped) + " lines dropped\n";
      if (!WriteAll(report, stop)) return;
    }
    if (!WriteAll(line, stop)) return;
  }
}

}  // namespace tidewell::http
