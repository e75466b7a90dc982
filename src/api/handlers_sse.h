// Live job events as Server-Sent Events: GET /api/jobs/stream (every job)
// and GET /api/jobs/{id}/log/stream?job_id=N (one job; the path id is not
// read).
//
// Each event goes out as "event: <Type>\ndata: <event JSON>\n\n" and is
// flushed at once; after a stretch of silence a ": keepalive\n\n" comment is
// sent. A job stream ends after the job's final status event; every stream
// ends when the client leaves or when the token it was opened with expires
// (as after a failed write: the connection closes). Streams wait on the io threads without
// holding a thread. (The coroutines live in the .cpp, which alone needs
// Asio.)
#pragma once

#include <chrono>
#include <memory>

#include "http/router.h"

namespace tidewell::syncengine {
class Engine;
}

namespace tidewell::api {

// Silence after which a stream sends a keep-alive comment.
inline constexpr std::chrono::milliseconds kKeepAliveInterval = std::chrono::seconds(30);

// Made with std::make_shared: the registered routes share the handler.
class SSEHandler : public std::enable_shared_from_this<SSEHandler> {
 public:
  // `engine` may be null: streams then send their headers and end. Tests
  // may shorten `keepAlive`.
  explicit SSEHandler(syncengine::Engine* engine,
                      std::chrono::milliseconds keepAlive = kKeepAliveInterval)
      : engine_(engine), keepAlive_(keepAlive) {}

  // Registers StreamAll on "/stream" and StreamJob on "/{id}/log/stream" of
  // the /api/jobs mount point.
  void Register(http::Router& jobs) const;

 private:
  struct Streams;  // StreamAll and StreamJob
  syncengine::Engine* engine_;
  std::chrono::milliseconds keepAlive_;
};

}  // namespace tidewell::api
