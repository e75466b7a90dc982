/*
 * Starts real servers and checks what they send over sockets, so that parsing, time-outs,
 * streaming and shutdown are exercised together. Simple cases use the routes of EchoRouter behind
 * a TestServer; tests of Listen, Serve and Shutdown build a Server themselves and run Serve on a
 * thread of their own. Handlers report progress through promises and are held in place by a Latch,
 * which lets a test act while a request is known to be running. Whatever a handler captures by
 * reference is declared before the server, so it outlives handlers that are still finishing when
 * the server is torn down.
 */
#include "http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/unique_fd.h"
#include "http/stream.h"
#include "support/latch.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::http {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::Latch;
using testing::RawClient;

// Routes shared by the tests that need no special handler. Each call builds a fresh Router, so
// tests and loop rounds share no state.
Router EchoRouter() {
  Router r;
  r.Get("/health", [](Request&, Response& res) { res.Write("ok"); });
  r.Post("/echo", [](Request& req, Response& res) {
    res.headers().Set("Content-Type", "application/octet-stream");
    res.Write(req.body);
  });
  r.Get("/inject", [](Request&, Response& res) {
    // Written out as it stands, this value would end its line at the CR LF, and a client would
    // read the rest as a second header named X-Evil.
    res.headers().Set("X-Value", "a\r\nX-Evil: 1");
    res.Write("x");
  });
  r.Get("/twice", [](Request&, Response& res) {
    // Two statuses are set before any body is written; the caller must see 201, so the second call
    // may neither replace the first nor spoil the body.
    res.WriteHeader(201);
    res.WriteHeader(500);
    res.Write("created");
  });
  r.Get("/params/{id}", [](Request& req, Response& res) {
    // Echoing the parameter, the method and the protocol shows which request an answer belongs to:
    // /params/7 over HTTP/1.1 gives "7 GET HTTP/1.1".
    res.Write(std::string(req.PathParam("id")) + " " + req.method + " " + req.proto);
  });
  return r;
}

TEST(ServerTest, KeepAliveAndPipelining) {
  testing::TestServer srv(EchoRouter());
  RawClient c(srv.port());
  // Both requests leave in a single Send, so the second can already be in the server's buffer
  // while the first is handled. It must be neither lost nor answered out of order, which the
  // different bodies of the two answers show.
  ASSERT_TRUE(
      c.Send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n"
             "GET /params/7 HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto a = c.Read();
  auto b = c.Read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "ok");
  EXPECT_EQ(b->body, "7 GET HTTP/1.1");
  EXPECT_TRUE(a->Header("Date"));
  // The third request goes over the same connection, which proves that the first two answers left
  // it open. This time the client asks for the close.
  ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  auto last = c.Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(c.WaitClosed(5s));
}

TEST(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  testing::TestServer srv(EchoRouter());
  RawClient c(srv.port());
  // There is no Host header here: HTTP/1.0 does not require one, while the same omission in
  // HTTP/1.1 is the "no host" case answered with 400 in the next test.
  ASSERT_TRUE(c.Send("GET /params/1 HTTP/1.0\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "1 GET HTTP/1.0");
  EXPECT_TRUE(c.WaitClosed(5s));
}

TEST(ServerTest, BadRequestsGet400AndTheConnectionCloses) {
  testing::TestServer srv(EchoRouter());
  struct Case {
    std::string name, request;
    int status;
  };
  // Five rows are malformed in different places: the request line, a missing Host, the escape in
  // the target, a header name and the length. The last row is well formed but carries a header of
  // 1,100,000 bytes, so its status is 431 instead of 400.
  const std::vector<Case> cases = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"no host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad header", "GET / HTTP/1.1\r\nHost: t\r\nBad Header: x\r\n\r\n", 400},
      {"bad length", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n", 400},
      {"huge header",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row needs its own connection, because the answer to the row before ended that one.
    RawClient client(srv.port());
    // The result of Send is not checked: the server may answer and close while the rest of the
    // huge header is still being written, and the answer is what counts.
    client.Send(c.request);
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_TRUE(client.WaitClosed(5s));
  }
}

TEST(ServerTest, BodiesOverOneMebibyteAreRefusedBeforeTheyAreRead) {
  testing::TestServer srv(EchoRouter());
  {  // The declared length alone is enough: no body byte is ever sent.
    RawClient c(srv.port());
    // 2097152 is 2 MiB, twice the limit. A server that waited for the body before judging it would
    // leave Read without an answer.
    ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2097152\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(c.WaitClosed(5s));
  }
  {  // A chunked body is cut off once it passes the limit.
    RawClient c(srv.port());
    std::string chunk(512 * 1024, 'x');
    std::string req = "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Hexadecimal 80000 is 524288, the 512 KiB of each chunk. Two chunks come to exactly 1 MiB,
    // which is still allowed, so the limit is passed inside the third. The closing zero-length
    // chunk is left out, so the refusal cannot depend on reaching the end of the body.
    for (int i = 0; i < 3; ++i) req += "80000\r\n" + chunk + "\r\n";
    c.Send(req);
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  {  // Exactly 1 MiB is fine.
    // 1 << 20 is 1048576 bytes, the largest body accepted; together with the cases above it pins
    // the limit from both sides.
    std::string body(1 << 20, 'y');
    auto r = Fetch(srv.port(), "POST", "/echo", {}, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), body.size());
  }
}

TEST(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  testing::TestServer srv(EchoRouter());
  RawClient c(srv.port());
  // The client holds back its five body bytes until it has seen the interim answer. A server that
  // read the body first would leave both sides waiting for each other.
  ASSERT_TRUE(
      c.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n"
             "Expect: 100-continue\r\n\r\n"));
  auto interim = c.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.Send("hello"));
  // The interim 100 does not use up the request: the second Read gets the real answer to the same
  // POST.
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

TEST(ServerTest, HeaderValuesCannotSplitTheAnswer) {
  testing::TestServer srv(EchoRouter());
  auto r = Fetch(srv.port(), "GET", "/inject");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Header("X-Evil"));
  // CR and LF are each replaced by one space, hence the two spaces after "a". The text stays
  // visible in the value but no longer starts a header line.
  EXPECT_EQ(r->Header("X-Value"), "a  X-Evil: 1");
}

TEST(ServerTest, TheFirstStatusWins) {
  testing::TestServer srv(EchoRouter());
  auto r = Fetch(srv.port(), "GET", "/twice");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "created");
}

TEST(ServerTest, SlowHeadersHitTheReadTimeout) {
  ServerOptions opt;
  opt.readTimeout = 300ms;
  testing::TestServer srv(EchoRouter(), opt);
  RawClient c(srv.port());
  // One byte every 50 ms keeps the connection busy, but the whole request
  // must arrive within the read time-out.
  const std::string request = "GET /health HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(60, 's');
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  std::string received;
  for (char ch : request) {
    // A failed Send means the connection is already going down; the wait after the loop then
    // confirms the close.
    if (!c.Send(std::string(1, ch))) break;
    if (c.WaitClosed(50ms, &received)) {
      closed = true;
      break;
    }
  }
  if (!closed) closed = c.WaitClosed(5s, &received);
  EXPECT_TRUE(closed);
  EXPECT_EQ(received, "") << "no answer is sent to a request that never completed";
  // At 50 ms a byte, sending everything would take about 5 s. Ending within 3 s shows that the 300
  // ms limit covers the request as a whole and is not started again by each byte.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(ServerTest, IdleKeepAliveConnectionsAreClosed) {
  ServerOptions opt;
  // Only the idle limit is shortened, so the close after the first answer comes from the lack of a
  // second request.
  opt.idleTimeout = 200ms;
  testing::TestServer srv(EchoRouter(), opt);
  RawClient c(srv.port());
  ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(c.Read());
  EXPECT_TRUE(c.WaitClosed(5s));
}

TEST(ServerTest, WriteTimeoutEndsAStream) {
  ServerOptions opt;
  opt.writeTimeout = 300ms;
  // Carries the handler's result out of the server's thread. The test's thread can wait on it with
  // a limit, so a handler that fails to end shows up as a failed check and not as a hang.
  std::promise<WaitResult> ended;
  Router r;
  GetStream(r, "/stream", [&ended](Request&, StreamWriter& out) -> Task<void> {
    out.response().headers().Set("Content-Type", "text/event-stream");
    out.response().Write(": hello\n\n");
    co_await out.Flush();
    Wakeup never;
    // Nobody notifies this Wakeup and the wait itself would last 60 s, so within the test's 5 s
    // limits it is the 300 ms write time-out that ends it. That is reported as kClosed, because
    // kTimeout stands for the wait's own time running out.
    WaitResult w = co_await out.Wait(never, 60s);
    ended.set_value(w);
  });
  testing::TestServer srv(std::move(r), opt);
  RawClient c(srv.port());
  ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(c.ReadUntil(": hello", 5s, &got));
  // The collected bytes include the response head. Its length was unknown when the head was
  // flushed, hence the chunked encoding.
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_TRUE(c.WaitClosed(5s));
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), WaitResult::kClosed);
}

TEST(ServerTest, StreamsDeliverWakeupsAndNoticeTheClientLeaving) {
  // Shared ownership lets the notifying thread hold its own reference to the Wakeup.
  auto wake = std::make_shared<Wakeup>();
  std::promise<void> subscribed;
  std::promise<WaitResult> ended;
  Router r;
  GetStream(r, "/events", [&](Request&, StreamWriter& out) -> Task<void> {
    out.response().headers().Set("Content-Type", "text/event-stream");
    co_await out.Flush();
    // Signalled before the Wait below, so a Notify can arrive while nobody is waiting yet. The
    // test relies on the Wakeup remembering it; otherwise "data: 1" would not come in time.
    subscribed.set_value();
    for (int n = 1;; ++n) {
      WaitResult w = co_await out.Wait(*wake, 60s);
      // Anything but a wakeup ends the stream. The result is handed over just before returning,
      // and set_value runs once, as a promise allows.
      if (w != WaitResult::kWoken) {
        ended.set_value(w);
        co_return;
      }
      out.response().Write("data: " + std::to_string(n) + "\n\n");
      co_await out.Flush();
    }
  });
  testing::TestServer srv(std::move(r));
  {
    RawClient c(srv.port());
    ASSERT_TRUE(c.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(subscribed.get_future().wait_for(5s), std::future_status::ready);
    std::thread([wake] { wake->Notify(); }).join();  // from another thread
    EXPECT_TRUE(c.ReadUntil("data: 1\n\n", 5s));
    // Sent after "data: 1" was read, so the two wakeups cannot merge into one event; the handler
    // may still be on its way back to Wait.
    wake->Notify();
    EXPECT_TRUE(c.ReadUntil("data: 2\n\n", 5s));
  }  // the client goes away
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), WaitResult::kClosed);
}

TEST(ServerTest, StreamWaitTimesOutWhenNothingHappens) {
  Router r;
  GetStream(r, "/quiet", [](Request&, StreamWriter& out) -> Task<void> {
    // Flushing first sends the head before the length is known, which is why the answer arrives
    // chunked.
    co_await out.Flush();
    Wakeup none;
    WaitResult w = co_await out.Wait(none, 50ms);
    // This write has no Flush after it: returning from the handler must send what is still
    // buffered and finish the body.
    out.response().Write(w == WaitResult::kTimeout ? "timeout" : "other");
  });
  testing::TestServer srv(std::move(r));
  auto res = Fetch(srv.port(), "GET", "/quiet");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->chunked);
  EXPECT_EQ(res->body, "timeout");
}

TEST(ServerTest, FilesAreStreamedFromDisk) {
  // A writable array, because mkstemp replaces the six X characters in place with the name it
  // chose.
  char path[] = "/tmp/tidewell-file-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content(700000, 'q');
  // The different ending makes the file 700003 bytes long and shows that the last bytes arrive
  // too, not just a run of equal ones.
  content += "end";
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  Router r;
  std::string file = path;
  r.Get("/download", [file](Request&, Response& res) {
    res.headers().Set("Content-Disposition", "attachment; filename=\"job-1.log\"");
    ASSERT_TRUE(res.WriteFile(file));
  });
  r.Get("/missing", [](Request&, Response& res) {
    // A failed WriteFile must leave the response usable, so that the handler can still write a
    // body of its own.
    res.Write(res.WriteFile("/nonexistent/file") ? "opened" : "refused");
  });
  testing::TestServer srv(std::move(r));
  auto got = Fetch(srv.port(), "GET", "/download");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, content);
  EXPECT_EQ(got->Header("Content-Disposition"), "attachment; filename=\"job-1.log\"");
  auto missing = Fetch(srv.port(), "GET", "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->body, "refused");
  ::unlink(path);
}

// A handed-over descriptor is what gets sent: the file's name is gone
// before the answer is written, and a pipe is refused as not regular.
TEST(ServerTest, OpenFilesAreStreamedThroughTheirDescriptor) {
  char path[] = "/tmp/tidewell-file-XXXXXX";
  os::UniqueFd file(::mkstemp(path));
  ASSERT_TRUE(file.valid());
  const std::string content = "the log as it was opened\n";
  // Writing leaves the descriptor's offset at the end of the file. Getting the whole content back
  // therefore also shows that sending does not start from the current offset.
  ASSERT_EQ(::write(file.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  ASSERT_EQ(::unlink(path), 0);
  // The handler's captures are const, so the descriptor is held through a pointer that still
  // allows moving it out. After the first request it is gone, and the route can serve a single
  // download.
  auto shared = std::make_shared<os::UniqueFd>(std::move(file));
  Router r;
  r.Get("/download", [shared](Request&, Response& res) {
    ASSERT_TRUE(res.WriteFile(std::move(*shared), "job.log"));
  });
  r.Get("/pipe", [](Request&, Response& res) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Owns the write end, so it is closed when the handler returns; the read end is handed over to
    // WriteFile in the next step.
    const os::UniqueFd writeEnd(fds[1]);
    // The second argument is the name used in the error: "a pipe" leads to the message "a pipe is
    // not a regular file".
    auto refused = res.WriteFile(os::UniqueFd(fds[0]), "a pipe");
    res.Write(refused ? "opened" : refused.error().message());
  });
  testing::TestServer srv(std::move(r));
  auto got = Fetch(srv.port(), "GET", "/download");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, content);
  auto pipe = Fetch(srv.port(), "GET", "/pipe");
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->body, "a pipe is not a regular file");
}

TEST(ServerTest, ShutdownClosesIdleConnectionsAndWaitsForRequestsInFlight) {
  Latch release;
  std::promise<void> entered;
  Router r;
  r.Get("/slow", [&](Request&, Response& res) {
    entered.set_value();
    release.Wait();
    res.Write("done");
  });
  ServerOptions opt;
  // Port 0 lets the system pick a free port, so port() is useful only after Listen has succeeded.
  opt.address = "127.0.0.1:0";
  Server server(opt, std::make_shared<const Router>(std::move(r)));
  ASSERT_TRUE(server.Listen());
  // Starts out as a different failure, so the later check for kServerClosed can pass only on what
  // Serve returned. The thread writes it and the test reads it after join, so no lock is needed.
  Result<void> served = Fail("not served");
  std::thread serving([&] { served = server.Serve(); });

  RawClient idle(server.port());
  RawClient busy(server.port());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Shutdown must not start before the handler is running, or the busy connection could be taken
  // for an idle one and closed.
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

  std::promise<Result<void>> shutdown;
  // Shutdown blocks until the held request is done, so it needs its own thread while the test
  // checks the idle client and then opens the latch.
  std::thread stopping(
      [&] { shutdown.set_value(server.Shutdown(std::chrono::steady_clock::now() + 10s)); });
  EXPECT_TRUE(idle.WaitClosed(5s)) << "idle connections close at once";
  // The latch is still shut here, so this join shows that Serve returns as soon as shutdown
  // begins, without waiting for requests in flight.
  serving.join();
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().is(kServerClosed));

  release.Open();
  auto answer = busy.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "done");
  // The request did not ask for a close; the header comes from the server being in shutdown.
  EXPECT_EQ(answer->Header("Connection"), "close");
  auto result = shutdown.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  stopping.join();
  EXPECT_FALSE(testing::Connects(server.port())) << "nothing accepts after shutdown";
}

TEST(ServerTest, ShutdownGivesUpAtTheDeadline) {
  Latch release;
  std::promise<void> entered;
  Router r;
  r.Get("/stuck", [&](Request&, Response& res) {
    entered.set_value();
    release.Wait();
    res.Write("late");
  });
  ServerOptions opt;
  opt.address = "127.0.0.1:0";
  Server server(opt, std::make_shared<const Router>(std::move(r)));
  ASSERT_TRUE(server.Listen());
  std::thread serving([&] { (void)server.Serve(); });
  RawClient busy(server.port());
  ASSERT_TRUE(busy.Send("GET /stuck HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  // The latch stays shut past these 100 ms, so Shutdown has no way to succeed and must return the
  // deadline error while the handler is still held.
  auto r2 = server.Shutdown(std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is(kDeadlineExceeded));
  EXPECT_EQ(r2.error().message(), "context deadline exceeded");
  serving.join();
  release.Open();  // the abandoned handler may finish; the server is destroyed after it
}

TEST(ServerTest, DestroyingAfterAMissedDeadlineDropsQueuedRequestsSafely) {
  // One worker, held by a handler; a second request waits in the worker
  // pool's queue when the server is destroyed after a missed deadline.
  Latch release;
  std::promise<void> entered;
  std::atomic<int> calls{0};
  Router r;
  r.Get("/stuck", [&](Request&, Response& res) {
    // A promise accepts one value and throws on a second, so only the first call reports. A
    // wrongly started second request would still be counted and fail the last check.
    if (calls.fetch_add(1) == 0) entered.set_value();
    release.Wait();
    res.Write("late");
  });
  ServerOptions opt;
  opt.address = "127.0.0.1:0";
  opt.ioThreads = 1;
  // With a single worker the second request cannot start and has to stay in the queue.
  opt.workerThreads = 1;
  // Held by pointer so that the test chooses the moment of destruction while the latch, the
  // counter and the clients are still alive.
  auto server = std::make_unique<Server>(opt, std::make_shared<const Router>(std::move(r)));
  ASSERT_TRUE(server->Listen());
  std::thread serving([&] { (void)server->Serve(); });
  RawClient busy(server->port());
  ASSERT_TRUE(busy.Send("GET /stuck HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  RawClient queued(server->port());
  ASSERT_TRUE(queued.Send("GET /stuck HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(200ms);  // read and handed to the busy pool
  EXPECT_FALSE(server->Shutdown(std::chrono::steady_clock::now() + 100ms));
  serving.join();
  // The reset below blocks this thread until the handler ends, so another thread has to open the
  // latch. The 100 ms delay lets the destructor begin while the handler is still held.
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    release.Open();
  });
  server.reset();  // waits for the running handler; the queued one never runs
  opener.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(ServerTest, ABlockingPoolsWorkEndsWithTheServerThatRanIt) {
  // One sign-in-like pool thread, held by a task; a second task waits in
  // its queue when the server is destroyed after a missed deadline. The
  // router, and with it the pool's description, lives on.
  Latch release;
  std::promise<void> entered;
  std::atomic<int> calls{0};
  // One thread in the pool, so the second task must queue behind the first.
  auto pool = std::make_shared<BlockingPool>(1);
  auto router = std::make_shared<Router>();
  PostAsync(*router, "/check", [&, pool](Request&, Response& res) -> Task<void> {
    // The coroutine is suspended while the pool thread blocks on the latch. The only io thread
    // stays free and can read the second request.
    co_await pool->Run([&] {
      if (calls.fetch_add(1) == 0) entered.set_value();
      release.Wait();
    });
    res.Write("checked");
  });
  ServerOptions opt;
  opt.address = "127.0.0.1:0";
  opt.ioThreads = 1;
  auto server = std::make_unique<Server>(opt, router);
  ASSERT_TRUE(server->Listen());
  std::thread serving([&] { (void)server->Serve(); });
  RawClient busy(server->port());
  ASSERT_TRUE(busy.Send("POST /check HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  RawClient queued(server->port());
  ASSERT_TRUE(queued.Send("POST /check HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
  std::this_thread::sleep_for(200ms);  // read and queued on the busy pool
  EXPECT_FALSE(server->Shutdown(std::chrono::steady_clock::now() + 100ms));
  serving.join();
  std::atomic<bool> destroyed{false};
  // Destruction is expected to block, so it runs on its own thread and the flag shows whether it
  // has finished.
  std::thread destroyer([&] {
    server.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(destroyed) << "the server must wait for the task its pool runs";
  release.Open();
  destroyer.join();
  // The queued task never runs: it would answer through io contexts that
  // are gone.
  std::this_thread::sleep_for(100ms);
  // The short sleep before this gives a wrongly started second task time to be counted.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(busy.WaitClosed(1s));
  EXPECT_TRUE(queued.WaitClosed(1s));
}

TEST(ServerTest, ShutdownRacingListenEndsBoth) {
  // A signal right at start-up: Shutdown while Listen is still making the
  // acceptor (run under ThreadSanitizer).
  for (int i = 0; i < 20; ++i) {
    // A new server for each of the 20 rounds, as one that was shut down cannot listen again;
    // repeating varies which thread gets ahead.
    ServerOptions opt;
    opt.address = "127.0.0.1:0";
    opt.ioThreads = 1;
    opt.workerThreads = 1;
    Server server(opt, std::make_shared<const Router>(EchoRouter()));
    // Serve is called with no Listen before it, so making the acceptor happens on this thread
    // while the main thread shuts down. Whichever comes first, the outcome must be the same: Serve
    // reports kServerClosed and Shutdown succeeds.
    std::thread serving([&] {
      auto served = server.Serve();
      ASSERT_FALSE(served);
      EXPECT_TRUE(served.error().is(kServerClosed));
    });
    auto r = server.Shutdown(std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(r) << r.error().message();
    serving.join();
    EXPECT_FALSE(server.Listen());
  }
}

TEST(ServerTest, ListenFailures) {
  testing::TestServer first(EchoRouter());
  struct Case {
    std::string address;
  };
  // A port that is already taken by the first server, no port at all, a port above 65535, and a
  // name where a number is expected.
  const std::vector<Case> cases = {{"127.0.0.1:" + std::to_string(first.port())},
                                   {"127.0.0.1"},
                                   {"127.0.0.1:99999"},
                                   {"127.0.0.1:http"}};
  for (const auto& c : cases) {
    ServerOptions opt;
    opt.address = c.address;
    Server s(opt, std::make_shared<const Router>());
    auto r = s.ListenAndServe();
    ASSERT_FALSE(r) << c.address;
    EXPECT_FALSE(r.error().is(kServerClosed)) << c.address;
    EXPECT_TRUE(r.error().message().starts_with("listen tcp " + c.address)) << r.error().message();
  }
}

}  // namespace
}  // namespace tidewell::http
