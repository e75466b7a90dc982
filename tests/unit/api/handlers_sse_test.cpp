// The live event streams over real sockets against the real server, with
// the real engine running a fake rsync.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "models/job_log.h"
#include "support/chunked.h"
#include "unit/api/jobs_fixture.h"

namespace tidewell::testing::jobs {
namespace {

// One block of a stream: an event, or a comment (": keepalive").
struct Frame {
  std::string event;    // empty for a comment
  std::string comment;  // without the leading ": "
  Json data;
  std::string raw;
};

// The body of a chunked answer so far: the chunks that arrived in full.
std::string Dechunk(std::string_view raw) {
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string_view::npos) return {};
  return CompleteChunks(raw.substr(at + 4));
}

// Splits a stream body into its frames; a malformed block fails the test.
std::vector<Frame> ParseFrames(std::string_view body) {
  std::vector<Frame> frames;
  while (!body.empty()) {
    size_t end = body.find("\n\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "unterminated frame: " << body;
      break;
    }
    Frame f;
    f.raw = std::string(body.substr(0, end + 2));
    std::string_view block = body.substr(0, end);
    body.remove_prefix(end + 2);
    if (block.starts_with(": ")) {
      f.comment = std::string(block.substr(2));
    } else {
      size_t nl = block.find('\n');
      EXPECT_TRUE(block.starts_with("event: ") && nl != std::string_view::npos) << block;
      if (nl == std::string_view::npos) break;
      f.event = std::string(block.substr(7, nl - 7));
      std::string_view data = block.substr(nl + 1);
      EXPECT_TRUE(data.starts_with("data: ")) << block;
      EXPECT_EQ(data.find('\n'), std::string_view::npos) << block;
      f.data = Json::parse(data.substr(std::min<size_t>(6, data.size())), nullptr, false);
      EXPECT_FALSE(f.data.is_discarded()) << block;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Checks the form of every event frame and gives the status values and the
// log lines per stream in order.
struct Digest {
  std::vector<std::string> statuses;
  std::vector<std::pair<std::string, std::string>> logs;  // (stream, line)
  std::string lastLine;                                   // Line of the last event
  size_t comments = 0;
};

Digest Summarize(const std::vector<Frame>& frames, int64_t jobId) {
  Digest d;
  for (const Frame& f : frames) {
    if (f.event.empty()) {
      ++d.comments;
      continue;
    }
    EXPECT_EQ(Keys(f.data),
              (std::vector<std::string>{"Type", "JobID", "Key", "Value", "Line", "Stream"}))
        << f.raw;
    EXPECT_EQ(f.data["Type"], f.event);
    EXPECT_EQ(f.raw, "event: " + f.event + "\ndata: " + f.data.dump() + "\n\n");
    if (f.data["JobID"] != jobId) continue;
    if (f.event == "status") {
      EXPECT_EQ(f.data["Key"], "status");
      EXPECT_EQ(f.data["Stream"], "");
      d.statuses.push_back(f.data["Value"].get<std::string>());
    } else {
      EXPECT_EQ(f.event, "log");
      EXPECT_EQ(f.data["Key"], "");
      EXPECT_EQ(f.data["Value"], "");
      d.logs.emplace_back(f.data["Stream"].get<std::string>(), f.data["Line"].get<std::string>());
    }
    d.lastLine = f.data["Line"].get<std::string>();
  }
  return d;
}

// Output entries of one stream joined by line feeds: the text written, with
// its last line feed dropped, however the reads cut it into entries.
std::string Joined(const std::vector<std::pair<std::string, std::string>>& logs,
                   std::string_view stream) {
  std::string out;
  for (const auto& [s, line] : logs) {
    if (s != stream) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// A script line writing `n` numbered lines, one write each.
std::string NumberedLines(int n, std::string_view prefix) {
  return "for i in $(seq 1 " + std::to_string(n) + "); do out \"" + std::string(prefix) +
         "-$i\\n\"; done\n";
}

std::string ExpectedLines(int n, std::string_view prefix) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out += '\n';
    out += std::string(prefix) + "-" + std::to_string(i);
  }
  return out;
}

// Runs a job with the engine on a thread of its own.
class EngineRun {
 public:
  EngineRun(syncengine::Engine& engine, int64_t job, int64_t pair)
      : thread_([&engine, job, pair] { (void)engine.Run(std::stop_token{}, job, pair); }) {}
  ~EngineRun() { thread_.join(); }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

 private:
  std::thread thread_;
};

// ---------------------------------------------------------------------------

TEST_F(JobsTest, JobStreamRefusesAMissingOrBadJobId) {
  struct Case {
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/api/jobs/5/log/stream", "job_id required"},
      {"/api/jobs/5/log/stream?job_id=", "job_id required"},
      {"/api/jobs/5/log/stream?other=1", "job_id required"},
      {"/api/jobs/5/log/stream?job_id=abc", "invalid job_id"},
      {"/api/jobs/5/log/stream?job_id=1.0", "invalid job_id"},
      {"/api/jobs/5/log/stream?job_id=99999999999999999999", "invalid job_id"},
  };
  for (const auto& c : cases) {
    Answer a = Call("GET", c.target);
    EXPECT_EQ(a.status(), 400) << c.target;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_EQ(a.raw.body, c.message + "\n") << c.target;
  }
}

TEST_F(JobsTest, JobStreamSendsTheWholeRunInOrderAndEnds) {
  struct Case {
    std::string name;
    std::string script;
    int stdoutLines;
    std::string stderrText;
    std::string finalStatus;
    std::string finalLine;
  };
  const std::vector<Case> cases = {
      {"success", NumberedLines(120, "file") + "err 'skipping x\\n'\n", 120, "skipping x",
       "success", ""},
      {"failure", NumberedLines(3, "file") + "err 'boom\\n'\nexit 3\n", 3, "boom", "failed",
       "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t pair = AddPair(c.name);
    fake_.SetScenario(c.script);
    auto job = engine_->CreateJob(pair, "manual");
    ASSERT_TRUE(job);

    RawClient client(server_->port());
    // The path id is not the job's: job_id alone names it.
    ASSERT_TRUE(client.Send(GetRequest("/api/jobs/777/log/stream?job_id=" + std::to_string(*job))));
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n", 5s));  // headers out: subscribed
    std::optional<RawResponse> res;
    {
      EngineRun run(*engine_, *job, pair);
      res = client.Read(false, 20s);  // the whole answer, up to its last chunk
    }
    ASSERT_TRUE(res);
    EXPECT_TRUE(client.WaitClosed(5s));
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->chunked);
    EXPECT_EQ(res->Header("Content-Type"), "text/event-stream");
    EXPECT_EQ(res->Header("Cache-Control"), "no-cache");
    EXPECT_EQ(res->Header("Connection"), "keep-alive");
    EXPECT_EQ(res->Header("X-Accel-Buffering"), "no");

    std::vector<Frame> frames = ParseFrames(res->body);
    Digest d = Summarize(frames, *job);
    EXPECT_EQ(d.comments, 0u);
    EXPECT_EQ(d.statuses, (std::vector<std::string>{"waking_up", "running", c.finalStatus}));
    ASSERT_FALSE(frames.empty());
    // The final status is the last frame, and it carries the outcome's text.
    EXPECT_EQ(frames.back().data["Value"], c.finalStatus);
    EXPECT_EQ(d.lastLine, c.finalLine);
    // The log events come between "running" and the end, as stored.
    EXPECT_EQ(frames[0].data["Value"], "waking_up");
    EXPECT_EQ(frames[1].data["Value"], "running");
    EXPECT_EQ(Joined(d.logs, "stdout"), ExpectedLines(c.stdoutLines, "file"));
    EXPECT_EQ(Joined(d.logs, "stderr"), c.stderrText);
    auto stored = models::JobLogRepository(*db_).GetByJobID(*job, 0, 0);
    ASSERT_TRUE(stored);
    std::vector<std::pair<std::string, std::string>> storedLogs;
    for (const auto& l : *stored) storedLogs.emplace_back(l.Stream, l.Content);
    EXPECT_EQ(d.logs, storedLogs);
  }
}

TEST_F(JobsTest, TwoGlobalStreamsBothReceiveEveryEvent) {
  const int64_t pair = AddPair();
  fake_.SetScenario(NumberedLines(60, "g"));
  RawClient a(server_->port()), b(server_->port());
  for (RawClient* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(GetRequest("/api/jobs/stream")));
    ASSERT_TRUE(c->ReadUntil("\r\n\r\n", 5s));
  }
  const int64_t job = StartRun(pair);
  ASSERT_GT(job, 0);

  std::vector<std::vector<Frame>> seen;
  for (RawClient* c : {&a, &b}) {
    std::string raw;
    ASSERT_TRUE(c->ReadUntil(R"("Value":"success")", 20s, &raw)) << raw;
    seen.push_back(ParseFrames(Dechunk(raw)));
  }
  for (const auto& frames : seen) {
    Digest d = Summarize(frames, job);
    EXPECT_EQ(d.statuses, (std::vector<std::string>{"waking_up", "running", "success"}));
    EXPECT_EQ(Joined(d.logs, "stdout"), ExpectedLines(60, "g"));
  }
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); ++i) EXPECT_EQ(seen[0][i].raw, seen[1][i].raw);
  ASSERT_TRUE(WaitEnded(job));
}

TEST_F(JobsTest, ShutdownWaitsOutItsDeadlineWhileAStreamIsOpen) {
  RawClient client(server_->port());
  ASSERT_TRUE(client.Send(GetRequest("/api/jobs/stream")));
  ASSERT_TRUE(client.ReadUntil("\r\n\r\n", 5s));
  auto r = server_->server().Shutdown(std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(http::kDeadlineExceeded)) << r.error().message();
}

// ---------------------------------------------------------------------------
// With a short keep-alive interval

TEST_F(JobRoutesTest, QuietStreamsSendOnlyKeepAlives) {
  auto expectOnlyKeepAlives = [&](const std::string& target) {
    RawClient client(server_->port());
    ASSERT_TRUE(client.Send(GetRequest(target)));
    std::string raw;
    // Keep-alives go on coming while the client stays.
    ASSERT_TRUE(Eventually(
        [&] {
          client.ReadUntil("never sent", 10ms, &raw);
          return ParseFrames(Dechunk(raw)).size() >= 3;
        },
        5s))
        << target << ": " << raw;
    for (const Frame& f : ParseFrames(Dechunk(raw))) EXPECT_EQ(f.raw, ": keepalive\n\n") << target;
  };
  // Before any job ran: the global stream has nothing to tell. (Events
  // published while no global stream is open are handed to the next one.)
  expectOnlyKeepAlives("/api/jobs/stream");

  const int64_t pair = AddPair();
  auto finished = engine_->CreateJob(pair, "manual");
  ASSERT_TRUE(finished);
  { EngineRun run(*engine_, *finished, pair); }
  ASSERT_EQ(GetJob(*finished).Status, "success");
  expectOnlyKeepAlives("/api/jobs/1/log/stream?job_id=" + std::to_string(*finished));
  expectOnlyKeepAlives("/api/jobs/1/log/stream?job_id=987654");  // no such job
}

// Captures the structured log in a file while it lives.
class LogFile {
 public:
  explicit LogFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log::SetOutputFd(fd_);
  }
  ~LogFile() {
    log::SetOutputFd(STDERR_FILENO);
    ::close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The records whose message is `msg` (and whose job_id is `job`, if given).
  size_t Count(std::string_view msg, std::optional<int64_t> job = std::nullopt) const {
    log::Flush();
    size_t n = 0;
    std::istringstream in(ReadFile(path_));
    for (std::string line; std::getline(in, line);) {
      Json rec = Json::parse(line, nullptr, false);
      if (rec.is_discarded() || rec.value("msg", "") != msg) continue;
      if (job && rec.value("job_id", int64_t{-1}) != *job) continue;
      ++n;
    }
    return n;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(JobRoutesTest, AStreamEndsWhenItsTokenExpires) {
  for (std::string target : {"/api/jobs/stream", "/api/jobs/1/log/stream?job_id=987654"}) {
    SCOPED_TRACE(target);
    // A token signed an hour ago, less a second and a half, with a lifetime
    // of one hour.
    auto token = auth::JWTManager(cfg_.Auth.JWTSecret, 1)
                     .GenerateAt(Now() - std::chrono::hours(1) + 1500ms, 1, "admin", "admin");
    ASSERT_TRUE(token);
    cookie_ = "tw_token=" + token->token;
    RawClient client(server_->port());
    ASSERT_TRUE(client.Send(GetRequest(target)));
    std::string raw;
    ASSERT_TRUE(client.WaitClosed(5s, &raw)) << "the stream outlived its token: " << raw;
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
    EXPECT_GE(ParseFrames(Dechunk(raw)).size(), 1u) << "it served until the expiry";
  }
  auto again = Fetch(server_->port(), "GET", "/api/jobs/stream", {{"Cookie", cookie_}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
}

TEST_F(JobRoutesTest, ADisconnectedClientIsUnsubscribed) {
  const int64_t pair = AddPair();
  auto watched = engine_->CreateJob(pair, "manual");
  auto control = engine_->CreateJob(pair, "manual");
  ASSERT_TRUE(watched && control);
  const std::string jobStream = "/api/jobs/1/log/stream?job_id=" + std::to_string(*watched);
  {
    RawClient job(server_->port()), global(server_->port());
    ASSERT_TRUE(job.Send(GetRequest(jobStream)));
    ASSERT_TRUE(global.Send(GetRequest("/api/jobs/stream")));
    ASSERT_TRUE(job.ReadUntil("\r\n\r\n", 5s));
    ASSERT_TRUE(global.ReadUntil("\r\n\r\n", 5s));
  }  // both clients leave
  // A stream's request log line is written once its handler has returned.
  ASSERT_TRUE(Eventually([&] { return RequestLogLines().size() == 2; }));

  // Over 1 MB without a line break: the output comes in reads of at most
  // 4096 bytes, so well over 200 entries, more than any queue holds.
  fake_.SetScenario("head -c 1100000 /dev/zero | tr '\\0' 'x'\n");
  LogFile logs(dir_ + "/structured.log");
  {
    // The control: a subscription nobody reads overflows and says so.
    syncengine::Subscription unread = engine_->SubscribeJob(*control);
    EngineRun run(*engine_, *control, pair);
  }
  { EngineRun run(*engine_, *watched, pair); }
  ASSERT_EQ(GetJob(*control).Status, "success");
  ASSERT_EQ(GetJob(*watched).Status, "success");
  EXPECT_GT(logs.Count("job event subscriber buffer full, dropping event", *control), 0u);
  EXPECT_EQ(logs.Count("job event subscriber buffer full, dropping event", *watched), 0u);
  // No global subscriber is left to offer events to: they pile up in the
  // hand-off queue instead.
  EXPECT_EQ(logs.Count("global event subscriber buffer full, dropping event"), 0u);
  EXPECT_GT(logs.Count("global event bus full, dropping event"), 0u);
}

}  // namespace
}  // namespace tidewell::testing::jobs
