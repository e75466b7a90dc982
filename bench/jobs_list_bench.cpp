// GET /api/jobs?limit=50 on 100,000 jobs over 64 keep-alive connections
// against the real server: requests per second and latency percentiles.
// The baseline beside it makes the same answer in process (the repository
// page, the answer objects and their JSON text) from as many threads,
// without HTTP.
//
//   jobs_list_bench [jobs = 100000] [lines per job = 10] [connections = 64] [seconds = 5] [folder]
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/handlers_jobs.h"
#include "jobs_bench_util.h"
#include "models/job_log.h"

namespace tidewell::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Writes all jobs and their log lines in one transaction. Any failed step ends the program through
// Die, so a return means every row is committed.
void Populate(BenchServer& srv, int64_t pair, int jobs, int linesPerJob) {
  auto conn = srv.db().Acquire();
  if (!conn) Die(conn.error().message());
  auto tx = db::Tx::Begin(*conn);
  if (!tx) Die(tx.error().message());
  auto job = conn->Prepare(
      "INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, finished_at, created_at) "
      "VALUES (?1, ?2, ?3, datetime(?4, 'unixepoch'), datetime(?4 + ?5, 'unixepoch'), "
      "datetime(?4, 'unixepoch'))");
  auto line =
      conn->Prepare("INSERT INTO job_logs (job_id, stream, content) VALUES (?, 'stdout', ?)");
  if (!job || !line) Die("prepare failed");
  static const char* const kStatuses[] = {"success", "success", "failed", "success", "cancelled"};
  const int64_t base = 1751328000;  // one job a minute from 2025-07-01
  for (int i = 0; i < jobs; ++i) {
    job->Reset();
    // Trigger, status and length follow from the index, so the rows differ but are the same on
    // each run. Job 7 is "scheduled" (7 % 3 is 1) and "failed" (7 % 5 is 2), starts 420 s after
    // the base and lasts 7 s.
    job->BindAll(pair, std::string(i % 3 == 0 ? "manual" : "scheduled"),
                 std::string(kStatuses[i % 5]), int64_t{base + int64_t{60} * i}, int64_t{i % 47});
    if (auto r = job->Exec(); !r) Die(r.error().message());
    // Read before the log lines go in, because their inserts on the same connection move the last
    // insert id.
    const int64_t id = conn->LastInsertId();
    for (int l = 0; l < linesPerJob; ++l) {
      line->Reset();
      line->BindAll(id, "sent " + std::to_string(l) + " files");
      if (auto r = line->Exec(); !r) Die(r.error().message());
    }
  }
  if (auto r = tx->Commit(); !r) Die(r.error().message());
}

// A blocking keep-alive connection asking for the same page again and again.
class ListClient {
 public:
  ListClient(uint16_t port, const std::string& cookie)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        request_("GET /api/jobs?limit=50 HTTP/1.1\r\nHost: bench\r\nCookie: " + cookie +
                 "\r\n\r\n") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
  }
  ~ListClient() { ::close(fd_); }
  ListClient(const ListClient&) = delete;
  ListClient& operator=(const ListClient&) = delete;

  // One request and its answer; false on any failure or a status but 200.
  bool Once() {
    // A short send counts as a failure. After a false return the buffer may hold part of an
    // answer, so the client must not be used again; Drive ends the worker there.
    if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_.size())) {
      return false;
    }
    // The offset of the blank line that ends the header fields. They may arrive in pieces, so
    // reading goes on until it is found.
    size_t head;
    while ((head = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    if (buf_.compare(0, 12, "HTTP/1.1 200") != 0) return false;
    // A match beyond the header fields lies in the body and is refused. The name must be spelled
    // exactly like this, and 16 is its length with the colon and space.
    size_t at = buf_.find("Content-Length: ");
    if (at == std::string::npos || at > head) return false;
    const size_t length = std::stoul(buf_.substr(at + 16));
    // The 4 is the blank line itself: with head at 120 and a length of 9000, the answer is whole
    // at 9124 bytes.
    while (buf_.size() < head + 4 + length) {
      if (!Fill()) return false;
    }
    bytes_ = length;
    // Takes out just this answer, so that the next call finds its own status line at offset 0.
    buf_.erase(0, head + 4 + length);
    return true;
  }
  size_t lastBodyBytes() const { return bytes_; }

 private:
  // Blocks until some bytes arrive; a connection closed by the server gives false just as an error
  // does.
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string request_;
  std::string buf_;
  size_t bytes_ = 0;
};

struct Figures {
  double perSecond = 0, p50 = 0, p99 = 0;
  size_t bodyBytes = 0;
};

// Runs `once` on `threads` threads for `seconds` after a short warm-up.
Figures Drive(int threads, double seconds, const std::function<std::function<bool()>()>& makeOnce) {
  std::atomic<bool> measuring{false}, done{false}, failed{false};
  // One vector per thread, sized before the first worker starts, so each worker appends to its own
  // without a lock.
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Called on the worker, so each thread gets its own client. makeOnce therefore runs on
      // several threads at once and must allow that.
      auto once = makeOnce();
      auto& mine = samples[static_cast<size_t>(t)];
      while (!done.load()) {
        const auto start = Clock::now();
        if (!once()) {
          failed = true;
          return;
        }
        // A request counts by the moment it ends: one begun in the warm-up counts with its full
        // time, one still running when measuring stops does not.
        if (measuring.load()) {
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  measuring = true;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  // The sleep may last longer than asked, so the rate is divided by the time that really passed.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  // Joins the workers. Only after this may the sample vectors be read, since their owners append
  // without a lock.
  workers.clear();
  if (failed) Die("a request failed");
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  Figures f;
  // For example, 40,000 samples in 5 s give 8,000 requests per second, and p99 is the sample at
  // sorted index 39,600.
  f.perSecond = static_cast<double>(all.size()) / elapsed;
  f.p50 = Percentile(all, 0.50);
  f.p99 = Percentile(all, 0.99);
  return f;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  using namespace tidewell;
  using namespace tidewell::bench;
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int linesPerJob = argc > 2 ? std::atoi(argv[2]) : 10;
  const int connections = argc > 3 ? std::atoi(argv[3]) : 64;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
  const std::string folder = argc > 5 ? argv[5] : "";
  RaiseFileLimit();
  // Declared before the server, so it is destroyed after it and the request log stays hidden until
  // the server has stopped.
  QuietStdout quiet;
  BenchServer srv(folder);
  const int64_t pair = srv.AddPair();
  Populate(srv, pair, jobs, linesPerJob);

  std::atomic<size_t> bodyBytes{0};
  Figures http = Drive(connections, seconds, [&] {
    // Shared because std::function needs a callable it can copy, and a ListClient cannot be
    // copied.
    auto client = std::make_shared<ListClient>(srv.port(), srv.cookie());
    return [client, &bodyBytes] {
      bool ok = client->Once();
      bodyBytes = client->lastBodyBytes();
      return ok;
    };
  });
  Figures direct = Drive(connections, seconds, [&] {
    return [&srv] {
      auto page = models::JobLogRepository(srv.db()).GetAllFiltered(50, 0, models::JobFilter{});
      // A page with fewer than 50 jobs counts as a failed request, so the job count must be at
      // least 50.
      if (!page || page->Jobs.size() != 50) return false;
      Json out = Json::array();
      for (const auto& j : page->Jobs) out.push_back(api::jobWithStatsToResp(j));
      return !DumpJsonHtmlSafe(out).empty();
    };
  });

  char text[512];
  std::snprintf(text, sizeof text,
                "GET /api/jobs?limit=50 on %d jobs (%d lines each), %d connections, %.0f s, %u "
                "cores, %zu-byte answers\n"
                "%-22s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n"
                "%-22s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n"
                "ratio HTTP/in-process: req/s %.2f  p99 %.2f\n",
                jobs, linesPerJob, connections, seconds, std::thread::hardware_concurrency(),
                bodyBytes.load(), "over HTTP", http.perSecond, http.p50, http.p99,
                "baseline: in process", direct.perSecond, direct.p50, direct.p99,
                http.perSecond / direct.perSecond, http.p99 / direct.p99);
  quiet.Print(text);
  return 0;
}
