#include "common/log.h"

#include <unistd.h>

#include <memory>
#include <string_view>

#include "common/json.h"
#include "common/line_writer.h"
#include "common/mutex.h"
#include "common/time.h"

namespace tidewell::log {
namespace {

const char* LevelText(Level level) {
  switch (level) {
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

// Pending records are held up to this many bytes; beyond, records are
// dropped and counted.
constexpr size_t kBufferBytes = size_t{4} << 20;

std::string DroppedReport(uint64_t dropped) {
  return FormatRecord(Level::kWarn, "log records dropped", {{"count", dropped}}) + "\n";
}

// The writer of the current descriptor, made at the first record. Held only
// to queue a record or to change the descriptor, never while writing.
struct Sink {
  Mutex mu;
  int fd GUARDED_BY(mu) = STDERR_FILENO;
  std::unique_ptr<LineWriter> writer GUARDED_BY(mu);

  LineWriter& Writer() REQUIRES(mu) {
    if (!writer) writer = std::make_unique<LineWriter>(fd, kBufferBytes, DroppedReport);
    return *writer;
  }
  // Everything queued is written before the process's objects go.
  ~Sink() {
    MutexLock lock(mu);
    if (writer) writer->Flush();
  }
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

}  // namespace

std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  Json record;
  record["time"] = FormatRfc3339NanoLocal(Now());
  record["level"] = LevelText(level);
  record["msg"] = std::string(msg);
  for (const Attr& a : attrs) {
    std::visit([&](const auto& v) { record[std::string(a.key())] = v; }, a.value());
  }
  return DumpJson(record);
}

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = FormatRecord(level, msg, attrs);
  line += '\n';
  Sink& sink = TheSink();
  MutexLock lock(sink.mu);
  sink.Writer().Push(std::move(line));
}

void Flush() {
  Sink& sink = TheSink();
  MutexLock lock(sink.mu);
  if (sink.writer) sink.writer->Flush();
}

void SetOutputFd(int fd) {
  Sink& sink = TheSink();
  MutexLock lock(sink.mu);
  if (sink.writer) {
    sink.writer->Flush();
    sink.writer.reset();
  }
  sink.fd = fd;
}

}  // namespace tidewell::log
