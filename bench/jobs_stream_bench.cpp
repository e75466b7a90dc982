// Live event streams under load: many job streams on one running job plus a
// few global streams, against the real server over 127.0.0.1.
//
// The run (a fake rsync writing bursts of lines) publishes its events; every
// stream must receive every event, byte for byte and in order. The time of
// each publish is taken by a reference subscription whose notification runs
// on the publisher's thread. Reported: publish-to-receive latency p50/p99,
// resident memory per open stream, and the process's threads with and
// without the streams open. The baseline beside it reads the same kind of
// run with one blocking thread per subscriber.
//
//   jobs_stream_bench [job streams = 1000] [global streams = 10] [bursts = 20] [folder]
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "jobs_bench_util.h"
#include "support/chunked.h"

namespace tidewell::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClientThreads = 8;
// Used for the printed heading only. The line writer has its own loop of 50, so the two must
// change together.
constexpr int kLinesPerBurst = 50;

// The events of one job as published, with the time of each publish.
class Reference {
 public:
  explicit Reference(syncengine::Subscription sub) : sub_(std::move(sub)) {
    // The callback holds this object's address; the mutex member keeps the object from being
    // copied or moved.
    sub_.SetNotify([this] {
      std::lock_guard lock(mu_);
      syncengine::Event ev;
      // Empties the queue on each notification. Time and frame text are added under one lock, so
      // times_[k] always belongs to the k-th frame in frames_.
      while (sub_.TryPop(ev) == syncengine::PopStatus::kEvent) {
        times_.push_back(Clock::now());
        // Builds the event stream text a client should receive, blank line included, because the
        // streams are later compared with it byte for byte.
        frames_ += "event: " + ev.Type + "\ndata: " + ev.ToJsonText() + "\n\n";
      }
    });
  }
  ~Reference() { sub_.Unsubscribe(); }

  size_t count() {
    std::lock_guard lock(mu_);
    return times_.size();
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mu_);
    return times_;
  }
  std::string frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::vector<Clock::time_point> times_;
  std::string frames_;
  syncengine::Subscription sub_;
};

// One stream connection, read by one client thread.
struct Stream {
  int fd = -1;
  std::string raw;
  size_t headEnd = 0;  // 0 until the header fields arrived
  // Where the next search for a frame end begins, so bytes already searched are not read again.
  size_t scan = 0;
  std::vector<Clock::time_point> frames;  // arrival of each frame's end
  std::atomic<size_t> frameCount{0};      // frames.size(), for other threads
};

// Opens the streams and reads them on a few epoll threads.
class Clients {
 public:
  Clients(uint16_t port, std::string cookie) : port_(port), cookie_(std::move(cookie)) {
    for (int i = 0; i < kClientThreads; ++i) {
      epolls_.push_back(::epoll_create1(EPOLL_CLOEXEC));
      threads_.emplace_back([this, i](std::stop_token stop) { Loop(stop, epolls_[i]); });
    }
  }
  // The reading threads are joined first, as they use the epoll descriptors and sockets closed
  // after them.
  ~Clients() {
    Stop();
    for (int e : epolls_) ::close(e);
    for (auto& s : streams_) {
      if (s->fd >= 0) ::close(s->fd);
    }
  }

  void Open(const std::string& target) {
    auto s = std::make_unique<Stream>();
    s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
    std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: bench\r\nCookie: " + cookie_ + "\r\n\r\n";
    if (::send(s->fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      Die("send");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The event carries the Stream's own address. It stays valid while streams_ grows, because the
    // vector holds pointers and not the streams themselves.
    ev.data.ptr = s.get();
    ::epoll_ctl(epolls_[streams_.size() % epolls_.size()], EPOLL_CTL_ADD, s->fd, &ev);
    // The size before this push picked the epoll set, so streams go round the threads in turn:
    // with 8 sets, stream 9 goes to set 1.
    streams_.push_back(std::move(s));
  }

  // Ends the reading threads; the streams' contents stay for inspection.
  void Stop() { threads_.clear(); }

  size_t heads() const { return heads_.load(); }
  size_t closedCount() const { return closed_.load(); }
  std::vector<std::unique_ptr<Stream>>& streams() { return streams_; }

 private:
  void Loop(std::stop_token stop, int epoll) {
    std::vector<char> buf(1 << 16);
    epoll_event events[64];
    while (!stop.stop_requested()) {
      // Waits at most 50 ms, so a stop request is noticed even when no stream has data. On an
      // error n is -1 and the loop below does nothing.
      int n = ::epoll_wait(epoll, events, 64, 50);
      // Taken once for the whole batch and before any read, so the time spent reading and
      // searching earlier streams of the batch is not added to later ones.
      const auto now = Clock::now();
      for (int i = 0; i < n; ++i) {
        auto* s = static_cast<Stream*>(events[i].data.ptr);
        // One read per event is enough: the set is level-triggered, so bytes left in the socket
        // are reported again by the next wait.
        ssize_t got = ::recv(s->fd, buf.data(), buf.size(), 0);
        if (got <= 0) {
          ::epoll_ctl(epoll, EPOLL_CTL_DEL, s->fd, nullptr);
          // The socket leaves the set but stays open until the destructor; otherwise the closed
          // connection would be reported on each wait.
          ++closed_;
          continue;
        }
        s->raw.append(buf.data(), static_cast<size_t>(got));
        if (s->headEnd == 0) {
          size_t at = s->raw.find("\r\n\r\n");
          if (at == std::string::npos) continue;
          s->headEnd = at + 4;
          s->scan = s->headEnd;
          ++heads_;
        }
        // A frame ends with a blank line; chunk framing never makes one.
        for (size_t at; (at = s->raw.find("\n\n", s->scan)) != std::string::npos;) {
          s->frames.push_back(now);
          s->scan = at + 2;
        }
        // Set after the arrival times are stored, so another thread that sees a count knows that
        // many frames were recorded. The vector itself is not to be read until Stop.
        s->frameCount = s->frames.size();
        // Keeps the last byte for the next search, as a blank line may be split between two reads:
        // with 500 bytes ending in one newline, scan is 499. If those bytes end a whole frame,
        // scan is already 500 and stays there, so its newline is not paired again.
        s->scan = std::max(s->scan, s->raw.size() - 1);
      }
    }
  }

  uint16_t port_;
  std::string cookie_;
  std::vector<int> epolls_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::atomic<size_t> heads_{0}, closed_{0};
  std::vector<std::jthread> threads_;
};

// Tests the condition before the deadline, so one that already holds succeeds at once. The
// condition runs on the calling thread about every 2 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  double kibPerStream = 0;
  int threadsIdle = 0, threadsOpen = 0;
  size_t events = 0;
};

// Puts the line writer, as "rsync", first on PATH.
void InstallFakeRsync(const std::string& dir, const std::string& writer, int bursts) {
  const std::string bin = dir + "/bin";
  std::filesystem::create_directories(bin);
  // Throws if the target already exists, so this may be called once per scratch folder.
  std::filesystem::copy_file(writer, bin + "/rsync");
  // The old search path is kept behind the new folder, so other programs are still found.
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + (path != nullptr ? path : "")).c_str(), 1);
  ::setenv("TW_BENCH_BURSTS", std::to_string(bursts).c_str(), 1);
}

Figures StreamsOverHttp(BenchServer& srv, int64_t pair, int jobStreams, int globalStreams) {
  Figures f;
  auto job = srv.engine().CreateJob(pair, "manual");
  if (!job) Die(job.error().message());
  // Subscribed before the run starts, so the reference holds the run's events from the first one
  // on.
  Reference ref(srv.engine().SubscribeJob(*job));
  Clients clients(srv.port(), srv.cookie());
  // The client threads belong to the benchmark and not to the server, so they are left out of both
  // thread counts.
  f.threadsIdle = ThreadCount() - kClientThreads;
  const long rssIdle = ResidentKiB();

  const int total = jobStreams + globalStreams;
  for (int i = 0; i < jobStreams; ++i) {
    clients.Open("/api/jobs/" + std::to_string(*job) +
                 "/log/stream?job_id=" + std::to_string(*job));
  }
  for (int i = 0; i < globalStreams; ++i) clients.Open("/api/jobs/stream");
  // The run must not begin before every stream has its header fields, or a late stream could miss
  // the first events.
  if (!WaitFor([&] { return clients.heads() == static_cast<size_t>(total); },
               std::chrono::seconds(30))) {
    Die("streams did not open");
  }
  // Server and clients share this process, so the figure includes the client's own buffers for
  // each stream.
  f.kibPerStream = static_cast<double>(ResidentKiB() - rssIdle) / total;
  f.threadsOpen = ThreadCount() - kClientThreads;

  (void)srv.engine().Run(std::stop_token{}, *job, pair);
  // Read after Run has returned; from here on it is the number of frames each stream must reach.
  const size_t events = ref.count();
  f.events = events;
  auto everyStreamHasAll = [&] {
    for (auto& s : clients.streams()) {
      if (s->frameCount.load() < events) return false;
    }
    return true;
  };
  if (!WaitFor(everyStreamHasAll, std::chrono::seconds(60))) Die("events missing on some stream");
  // Job streams are ended by the server after the run, while global ones stay open, so only the
  // job streams are waited for.
  if (!WaitFor([&] { return clients.closedCount() >= static_cast<size_t>(jobStreams); },
               std::chrono::seconds(30))) {
    Die("job streams did not end");
  }

  // Joins the client threads, after which raw and frames can be read here without a lock.
  clients.Stop();
  const auto published = ref.times();
  const std::string expected = ref.frames();
  std::vector<double> latencies;
  latencies.reserve(events * static_cast<size_t>(total));
  for (auto& s : clients.streams()) {
    if (s->frames.size() != events) Die("a stream received more events than were published");
    // Global streams are held to the same text as job streams, so no other job may publish events
    // during the run.
    if (testing::CompleteChunks(std::string_view(s->raw).substr(s->headEnd)) != expected) {
      Die("a stream's events differ from those published");
    }
    // Both times come from the steady clock of one process, so they can be subtracted directly.
    // The k-th frame is the k-th event because the text above matched.
    for (size_t k = 0; k < events; ++k) latencies.push_back(Ms(s->frames[k] - published[k]));
  }
  f.p50 = Percentile(latencies, 0.50);
  f.p99 = Percentile(latencies, 0.99);
  // A share of 1.0 gives a rank equal to the sample count, which Percentile lowers to the last
  // index: 200 samples give index 199, the largest.
  f.max = Percentile(latencies, 1.0);
  return f;
}

Figures BlockingThreads(BenchServer& srv, int64_t pair, int jobSubs, int globalSubs) {
  Figures f;
  auto job = srv.engine().CreateJob(pair, "manual");
  if (!job) Die(job.error().message());
  Reference ref(srv.engine().SubscribeJob(*job));
  f.threadsIdle = ThreadCount();
  const long rssIdle = ResidentKiB();
  const int total = jobSubs + globalSubs;
  std::vector<std::vector<Clock::time_point>> arrivals(static_cast<size_t>(total));
  std::vector<syncengine::Subscription> subs;
  for (int i = 0; i < total; ++i) {
    // All subscriptions are made before the first reader starts, so the vector no longer grows
    // while the readers index into it.
    subs.push_back(i < jobSubs ? srv.engine().SubscribeJob(*job) : srv.engine().SubscribeGlobal());
  }
  // The number of events is not known until the run ends; the largest value keeps the readers
  // going until then.
  std::atomic<size_t> expected{SIZE_MAX};
  std::vector<std::jthread> readers;
  for (int i = 0; i < total; ++i) {
    readers.emplace_back([&, i] {
      auto& mine = arrivals[static_cast<size_t>(i)];
      while (mine.size() < expected.load()) {
        auto ev = subs[static_cast<size_t>(i)].Pop();
        // An empty result means the queue is closed, which is how a job's reader ends.
        if (!ev) break;
        mine.push_back(Clock::now());
      }
    });
  }
  f.kibPerStream = static_cast<double>(ResidentKiB() - rssIdle) / total;
  f.threadsOpen = ThreadCount();

  (void)srv.engine().Run(std::stop_token{}, *job, pair);
  f.events = ref.count();
  expected = f.events;
  // The global queues never close by themselves.
  for (int i = jobSubs; i < total; ++i) {
    if (!WaitFor([&] { return arrivals[static_cast<size_t>(i)].size() >= f.events; },
                 std::chrono::seconds(30))) {
      Die("baseline: events missing");
    }
    // A global reader may already be blocked in Pop when the expected count is set. Unsubscribing
    // releases it; without that, the join below would wait forever.
    subs[static_cast<size_t>(i)].Unsubscribe();
  }
  readers.clear();
  const auto published = ref.times();
  std::vector<double> latencies;
  for (const auto& mine : arrivals) {
    if (mine.size() != f.events) Die("baseline: a subscriber missed events");
    for (size_t k = 0; k < f.events; ++k) latencies.push_back(Ms(mine[k] - published[k]));
  }
  f.p50 = Percentile(latencies, 0.50);
  f.p99 = Percentile(latencies, 0.99);
  f.max = Percentile(latencies, 1.0);
  return f;
}

// Both rounds use this one format, so their columns line up.
std::string Line(const char* name, const Figures& f) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%-26s events %4zu  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  "
                "%6.1f KiB/stream  threads %d -> %d\n",
                name, f.events, f.p50, f.p99, f.max, f.kibPerStream, f.threadsIdle, f.threadsOpen);
  return buf;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  using namespace tidewell::bench;
  const int jobStreams = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int globalStreams = argc > 2 ? std::atoi(argv[2]) : 10;
  const int bursts = argc > 3 ? std::atoi(argv[3]) : 20;
  const std::string folder = argc > 4 ? argv[4] : "";
  // Both ends of each stream are in this process: 1,010 streams need 2,020 sockets, more than a
  // common soft limit of 1,024 open files.
  RaiseFileLimit();
  QuietStdout quiet;
  BenchServer srv(folder);
  // Has to come before the first run, which is to find the line writer under the name rsync.
  InstallFakeRsync(srv.dir(), LINE_WRITER, bursts);
  const int64_t pair = srv.AddPair();

  Figures sse = StreamsOverHttp(srv, pair, jobStreams, globalStreams);
  Figures threads = BlockingThreads(srv, pair, jobStreams, globalStreams);
  // Counted after both rounds, so the figure covers the streams and the baseline together.
  const int dropped = srv.LogLinesWith("dropping event");

  char head[256];
  std::snprintf(head, sizeof head,
                "%d job streams + %d global streams, %d bursts of %d lines, %u cores\n", jobStreams,
                globalStreams, bursts, kLinesPerBurst, std::thread::hardware_concurrency());
  quiet.Print(head);
  quiet.Print(Line("SSE over HTTP", sse));
  quiet.Print(Line("baseline: thread per sub", threads));
  char tail[256];
  std::snprintf(tail, sizeof tail,
                "ratio SSE/baseline: p50 %.2f  p99 %.2f  KiB/stream %.2f  added threads %d vs %d\n"
                "dropped-event warnings: %d\n",
                sse.p50 / threads.p50, sse.p99 / threads.p99,
                sse.kibPerStream / threads.kibPerStream, sse.threadsOpen - sse.threadsIdle,
                threads.threadsOpen - threads.threadsIdle, dropped);
  quiet.Print(tail);
  return 0;
}
