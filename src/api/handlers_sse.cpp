#include "api/handlers_sse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/auth_gate.h"
#include "api/request_decode.h"
#include "common/time.h"
#include "http/stream.h"
#include "syncengine/engine.h"
#include "syncengine/eventbus.h"

namespace tidewell::api {

namespace {

void SetStreamHeaders(http::Response& res) {
  auto& h = res.headers();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  h.Set("X-Accel-Buffering", "no");
}

std::string EventFrame(const syncengine::Event& ev) {
  return "event: " + ev.Type + "\ndata: " + ev.ToJsonText() + "\n\n";
}

constexpr std::string_view kKeepAliveFrame = ": keepalive\n\n";

// The time left until `expiresAt` (none: for ever), at most `cap`; zero
// once it has passed.
std::chrono::milliseconds Left(const std::optional<Time>& expiresAt,
                               std::chrono::milliseconds cap) {
  if (!expiresAt) return cap;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*expiresAt - Now());
  if (left <= std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
  return std::min(cap, std::chrono::milliseconds(static_cast<int64_t>(left.count())));
}

// Sends the headers, then the subscription's events until it ends, the
// client goes away or `expiresAt` (the expiry of the token the stream was
// opened with) passes, with a keep-alive after every `keepAlive` of
// silence. Without a subscription (no engine) the stream ends after its
// headers. The subscription is dropped (unsubscribed) on every way out.
http::Task<void> Pump(http::StreamWriter& out, std::optional<syncengine::Subscription> sub,
                      std::chrono::milliseconds keepAlive, std::optional<Time> expiresAt) {
  SetStreamHeaders(out.response());
  if (!sub) {
    co_await out.Flush();
    co_return;
  }
  // The bus calls the notification from the publisher's thread after every
  // push. Only the first push after this stream last looked at its queue
  // raises the wake-up (which resumes the coroutine on its own io thread);
  // the others would only cost the publisher, which serves every stream.
  struct Signal {
    http::Wakeup wake;
    std::atomic<bool> raised{false};
  };
  auto signal = std::make_shared<Signal>();
  sub->SetNotify([signal] {
    if (!signal->raised.exchange(true)) signal->wake.Notify();
  });
  if (!co_await out.Flush()) co_return;
  for (;;) {
    // Nothing goes out on an expired token: the stream ends as it would
    // after a failed write.
    if (Left(expiresAt, keepAlive) == std::chrono::milliseconds::zero()) co_return;
    // Pushes from here on raise the wake-up again, so none is missed: what
    // comes during the drain below at worst wakes the wait at once.
    signal->raised.store(false);
    // Every event already queued goes out in one flush, each frame whole.
    syncengine::Event ev;
    syncengine::PopStatus got;
    bool wrote = false;
    while ((got = sub->TryPop(ev)) == syncengine::PopStatus::kEvent) {
      out.response().Write(EventFrame(ev));
      wrote = true;
    }
    if (wrote && !co_await out.Flush()) co_return;
    if (got == syncengine::PopStatus::kClosed) co_return;
    const std::chrono::milliseconds wait = Left(expiresAt, keepAlive);
    switch (co_await out.Wait(signal->wake, wait)) {
      case http::WaitResult::kWoken:
        break;
      case http::WaitResult::kTimeout:
        if (wait < keepAlive) break;  // the token expired, not the silence
        out.response().Write(kKeepAliveFrame);
        if (!co_await out.Flush()) co_return;
        break;
      case http::WaitResult::kClosed:
        co_return;
    }
  }
}

// The expiry of the token the gate let the request through with.
std::optional<Time> TokenExpiry(const http::Request& req) {
  const auth::Claims* claims = GetClaims(req);
  return claims != nullptr ? claims->ExpiresAt : std::nullopt;
}

}  // namespace

struct SSEHandler::Streams {
  // Every event of every job, until the client leaves.
  static http::Task<void> StreamAll(std::shared_ptr<const SSEHandler> self, http::Request& req,
                                    http::StreamWriter& out) {
    std::optional<syncengine::Subscription> sub;
    if (self->engine_ != nullptr) sub = self->engine_->SubscribeGlobal();
    co_await Pump(out, std::move(sub), self->keepAlive_, TokenExpiry(req));
  }

  // The events of the job named by the query parameter job_id, until its
  // final status or the client leaves.
  static http::Task<void> StreamJob(std::shared_ptr<const SSEHandler> self, http::Request& req,
                                    http::StreamWriter& out) {
    auto text = req.Query("job_id");
    if (!text || text->empty()) {
      http::PlainError(out.response(), "job_id required", 400);
      co_return;
    }
    auto jobId = ParseID(*text);
    if (!jobId) {
      http::PlainError(out.response(), "invalid job_id", 400);
      co_return;
    }
    std::optional<syncengine::Subscription> sub;
    if (self->engine_ != nullptr) sub = self->engine_->SubscribeJob(*jobId);
    co_await Pump(out, std::move(sub), self->keepAlive_, TokenExpiry(req));
  }
};

void SSEHandler::Register(http::Router& jobs) const {
  auto self = shared_from_this();
  http::GetStream(jobs, "/stream", [self](http::Request& req, http::StreamWriter& out) {
    return Streams::StreamAll(self, req, out);
  });
  http::GetStream(jobs, "/{id}/log/stream", [self](http::Request& req, http::StreamWriter& out) {
    return Streams::StreamJob(self, req, out);
  });
}

}  // namespace tidewell::api
