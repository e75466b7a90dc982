// The server binary or tidewellctl as a child process, with its output
// captured and its input piped, plus the bits of networking the process tests
// need (all on 127.0.0.1).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tidewell::testing {

struct Exit {
  bool exited = false;  // false: killed by a signal (or still running at the deadline)
  int status = -1;      // exit status, or the signal number
};

struct SpawnOptions {
  std::vector<std::string> args = {};                         // after the program name
  std::vector<std::pair<std::string, std::string>> env = {};  // added to a clean environment
  std::string cwd = {};                                       // empty: the test's own
  bool ignoreSigint = false;  // start it with SIGINT ignored, as a shell's background job
  std::string program = {};   // empty: the server binary
  std::string input = {};     // standard input through a pipe; empty: /dev/null
};

class Child {
 public:
  explicit Child(const SpawnOptions& options);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard error until a JSON record with this "msg" has arrived;
  // false when the deadline passes or the child closes its output first.
  bool WaitForRecord(std::string_view msg,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int sig);
  pid_t pid() const { return pid_; }
  // Waits for the child to end, reading all it writes; kills it at the
  // deadline (and then reports exited = false).
  Exit Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Standard error split into JSON records; lines that are not JSON are
  // kept as {"text": line}.
  std::vector<Json> Records() const;
  // The "msg" of each record, in order.
  std::vector<std::string> Messages() const;

 private:
  // Waits until `until` for output, the end of output or the child's end,
  // and reads what came; true when anything happened.
  bool Pump(std::chrono::steady_clock::time_point until);
  void Reap(int status);

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  int pidFd_ = -1;  // readable once the child has ended
  Exit exit_;
  std::string out_, err_;
  bool reaped_ = false;
};

// Runs the binary to completion.
struct Finished {
  Exit exit;
  std::string out, err;
};
Finished RunToEnd(const SpawnOptions& options);

// A port on 127.0.0.1 that nothing listened on a moment ago.
int FreePort();

// A listening socket on 127.0.0.1 that holds a port for the test.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits until something accepts connections on 127.0.0.1:port. The server
// logs "http server listening" just before it binds, so tests wait for this.
bool WaitUntilAccepting(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct HttpAnswer {
  int status = 0;    // 0 when no answer came
  std::string head;  // status line and headers
  std::string body;
};
// A request on 127.0.0.1:port with "Connection: close", the cookie (a
// "name=value" text) when given and the body as JSON when not empty.
HttpAnswer HttpCall(int port, std::string_view method, std::string_view path,
                    std::string_view cookie = {}, std::string_view body = {});
// A GET on 127.0.0.1:port with "Connection: close".
HttpAnswer HttpGet(int port, std::string_view path);
// Signs in and gives the "tw_token=..." cookie, or "" when that failed.
std::string LogIn(int port, std::string_view user, std::string_view password);

// Sends `request` as it is to 127.0.0.1:port and gives the whole answer
// (the request should ask for "Connection: close").
std::string HttpExchange(int port, std::string_view request);

// A TCP connection to 127.0.0.1:port for sending a request piece by piece.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  void Send(std::string_view data);
  // What the server sends until `needle` has arrived, it closes, or 10 s pass.
  std::string ReadUntil(std::string_view needle);
  // Everything the server sends until it closes (at most 10 s).
  std::string ReadAll();

 private:
  int fd_ = -1;
};

}  // namespace tidewell::testing
