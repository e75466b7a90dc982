#include "api/handlers_sse.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "api/request_decode.h"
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

// Sends the headers, then the subscription's events until it ends or the
// client goes away, with a keep-alive after every `keepAlive` of silence.
// Without a subscription (no engine) the stream ends after its headers. The
// subscription is dropped (unsubscribed) on every way out.
http::Task<void> Pump(http::StreamWriter& out, std::optional<syncengine::Subscription> sub,
                      std::chrono::milliseconds keepAlive) {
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
    switch (co_await out.Wait(signal->wake, keepAlive)) {
      case http::WaitResult::kWoken:
        break;
      case http::WaitResult::kTimeout:
        out.response().Write(kKeepAliveFrame);
        if (!co_await out.Flush()) co_return;
        break;
      case http::WaitResult::kClosed:
        co_return;
    }
  }
}

}  // namespace

struct SSEHandler::Streams {
  // Every event of every job, until the client leaves.
  static http::Task<void> StreamAll(std::shared_ptr<const SSEHandler> self, http::Request&,
                                    http::StreamWriter& out) {
    std::optional<syncengine::Subscription> sub;
    if (self->engine_ != nullptr) sub = self->engine_->SubscribeGlobal();
    co_await Pump(out, std::move(sub), self->keepAlive_);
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
    co_await Pump(out, std::move(sub), self->keepAlive_);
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
