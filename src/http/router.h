// The request router: routes, groups with their own middleware, the fallback.
//
// Paths match one segment at a time. "{name}" matches exactly one non-empty
// segment; where a fixed segment and a parameter could both match, the fixed
// one wins ("/jobs/stream" before "/jobs/{id}"). A group mounted at a prefix
// takes every path at or below it; its "/" route answers the bare prefix both
// with and without a trailing slash. A path served by other methods only gets
// 405 with one Allow field per method and an empty body; a method token
// outside the nine standard ones gets 405 without Allow. GET routes do not
// answer HEAD. Anything that matches nothing, at any depth, goes to the
// NotFound handler, after the middleware of every group it passed through
// (so unknown paths under a gated group meet the gate first).
//
// Registering a handler group (patterns are relative to the group):
//
//   http::Router& m = api.Route("/machines");
//   m.Use(gate);                                 // a Gate for the whole group
//   m.Get("/", [self](http::Request& req, http::Response& res) { self->List(req, res); });
//   m.Post("/{id}/test-wol", ...);
//
// The router keeps its handlers, and with them whatever they capture, as
// long as it lives: capture a shared_ptr to the object a handler calls
// (`self` above), not a raw `this` that may be gone first.
//
// A handler reads what it needs from the request and writes the answer:
//
//   void MachineHandler::Get(http::Request& req, http::Response& res) {
//     auto id = ParseID(req.PathParam("id"));         // "" when absent
//     auto limit = req.Query("limit");                // std::optional<std::string>
//     Json body = Json::parse(req.body, nullptr, false);
//     res.headers().Set("Location", "/api/machines/7");
//     writeJSON(res, value, 201);                     // api/response.h
//   }
//
// Plain handlers run on the worker pool, so they may block (SQLite, bcrypt,
// files); the connection waits for them without holding an io thread.
// Handlers that never block may ask to run inline on the io thread. Event
// streams register through GetStream (stream.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace tidewell::http {

using Handler = std::function<void(Request&, Response&)>;

// A check in front of a group or route. It runs inline on the io thread, so
// it must not block. Returns true to let the request through; otherwise it
// has written the answer itself.
using Gate = std::function<bool(Request&, Response&)>;

// Middleware that wraps the whole rest of the chain (request id, request
// log, ...). Made by the factories in middleware.h.
struct MiddlewareImpl;
using Middleware = std::shared_ptr<const MiddlewareImpl>;

struct StreamRoute;  // stream.h
struct AsyncRoute;   // stream.h

enum class Runs {
  kOnWorkers,  // may block: runs on the worker pool
  kInline,     // never blocks: runs on the connection's io thread
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Adds middleware for every request that reaches this router or group,
  // in the order added. Register middleware before routes.
  void Use(Middleware middleware);
  void Use(Gate gate);

  void Handle(std::string_view method, std::string_view pattern, Handler handler,
              Runs runs = Runs::kOnWorkers);
  void Get(std::string_view pattern, Handler h, Runs runs = Runs::kOnWorkers) {
    Handle("GET", pattern, std::move(h), runs);
  }
  void Post(std::string_view pattern, Handler h, Runs runs = Runs::kOnWorkers) {
    Handle("POST", pattern, std::move(h), runs);
  }
  void Put(std::string_view pattern, Handler h, Runs runs = Runs::kOnWorkers) {
    Handle("PUT", pattern, std::move(h), runs);
  }
  void Patch(std::string_view pattern, Handler h, Runs runs = Runs::kOnWorkers) {
    Handle("PATCH", pattern, std::move(h), runs);
  }
  void Delete(std::string_view pattern, Handler h, Runs runs = Runs::kOnWorkers) {
    Handle("DELETE", pattern, std::move(h), runs);
  }
  void HandleStream(std::string_view method, std::string_view pattern,
                    std::shared_ptr<const StreamRoute> route);
  // A coroutine handler (stream.h): it waits with co_await on the io thread
  // and answers like a plain handler.
  void HandleAsync(std::string_view method, std::string_view pattern,
                   std::shared_ptr<const AsyncRoute> route);

  // A sub-router for every path at or below `prefix` ("/machines"), with its
  // own middleware. The reference stays valid as long as this router.
  Router& Route(std::string_view prefix);
  // A set of routes at this router's own prefix with middleware of its own
  // (for single gated routes beside open ones).
  Router& Group();

  // The largest body the routes of this router or group accept (1 MiB when
  // not set); larger ones get 413 before they are read. Set before routes.
  void LimitBody(uint64_t bytes);

  // The handler for requests that match no route (top-level router only;
  // groups hand their misses to it). It runs inline: it must not block.
  void NotFound(Handler handler);

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::http
