// The HTTP front door: middleware, the /api route tree, the health probe and
// the single-page fallback, built once at start-up.
//
// A handler group is a class holding only shared references (db::DB&,
// config, engine) with one method per endpoint and a Register method that
// NewServer calls on the group's mount point (router.cpp, one marked line
// per group). The mount point already carries the gate, so routes register
// plainly; patterns are relative to the group and "/" is its bare path. The
// router may outlive the Server that built it, so each route keeps its group
// alive (api/bound_route.h), never a raw `this`:
//
//   void MachineHandler::Register(http::Router& group) const {  // "/api/machines"
//     auto self = shared_from_this();
//     group.Get("/", Bound(self, &MachineHandler::List));
//     group.Post("/", Bound(self, &MachineHandler::Create));
//     group.Get("/{id}", Bound(self, &MachineHandler::Get));
//   }
//
// A handler reads the request and writes the answer with api/response.h:
//
//   void MachineHandler::Get(http::Request& req, http::Response& res) {
//     auto id = ParseID(req.PathParam("id"));       // the {id} segment, decoded
//     std::string limit = req.QueryValue("limit");  // "" when absent
//     Json body = Json::parse(req.body, nullptr, false);
//     if (body.is_discarded()) return writeError(res, 400, "invalid request body");
//     res.headers().Set("Location", "/api/machines/" + std::to_string(*id));
//     writeJSON(res, answer, 201);
//   }
//
// Plain handlers run on the worker pool and may block (SQLite, bcrypt,
// files). Event streams are coroutines on the io thread (http/stream.h,
// registered with http::GetStream). GetClaims(req) (api/auth_gate.h) gives
// the signed-in user behind the gate.
#pragma once

#include <memory>

#include "http/router.h"
#include "http/server.h"

namespace tidewell {
namespace config {
struct Config;
}
namespace db {
class DB;
}
namespace syncengine {
class Engine;
}
}  // namespace tidewell

namespace tidewell::api {

// The handler given to the HTTP server: the router with its middleware and
// the endpoint groups, shared by all requests and immutable once made.
class Server {
 public:
  http::RootHandler Handler() const { return router_; }
  const config::Config& cfg() const { return *cfg_; }
  syncengine::Engine* engine() const { return engine_; }

 private:
  friend Server NewServer(const config::Config&, db::DB&, syncengine::Engine*);
  std::shared_ptr<http::Router> router_;
  const config::Config* cfg_ = nullptr;
  syncengine::Engine* engine_ = nullptr;
};

// In order: makes the token manager from cfg.Auth (one, shared by the
// sign-in handler and the gate), makes the router with the four
// middlewares, makes the endpoint groups, mounts /api, GET /health and the
// single-page fallback. `engine` may be null (the job
// endpoints then answer that it is not available).
Server NewServer(const config::Config& cfg, db::DB& db, syncengine::Engine* engine);
inline Server NewServer(const config::Config& cfg, db::DB& db, syncengine::Engine& engine) {
  return NewServer(cfg, db, &engine);
}

// The four middlewares every request passes, in order: request id, real
// client address, request log (on `logFd`), recoverer.
void InstallMiddleware(http::Router& router, int logFd = 1);

}  // namespace tidewell::api
