#include "api/router.h"

#include "api/auth_gate.h"
#include "api/handlers_auth.h"
#include "api/handlers_jobs.h"
#include "api/handlers_machines.h"
#include "api/handlers_sse.h"
#include "api/handlers_sshkeys.h"
#include "api/handlers_syncpairs.h"
#include "api/request_guards.h"
#include "auth/jwt.h"
#include "config/config.h"
#include "http/middleware.h"
#include "webui/embed.h"
#include "webui/file_server.h"
#include "webui/spa.h"

namespace tidewell::api {
namespace {

const webui::FileTree& ClientTree() {
  static const webui::FileTree tree(webui::ClientFiles());
  return tree;
}

}  // namespace

void InstallMiddleware(http::Router& router, int logFd) {
  router.Use(http::RequestID());
  router.Use(http::RealIP());
  router.Use(http::RequestLogger(logFd));
  router.Use(http::Recoverer());
}

Server NewServer(const config::Config& cfg, db::DB& db, syncengine::Engine* engine) {
  // 1. The token manager, shared by sign-in and the gate for as long as
  // either is reachable through the router.
  auto tokens = std::make_shared<const auth::JWTManager>(cfg.Auth.JWTSecret, cfg.Auth.JWTExpiryH);

  // 2. Router and middleware.
  Server server;
  server.router_ = std::make_shared<http::Router>();
  server.cfg_ = &cfg;
  server.engine_ = engine;
  http::Router& root = *server.router_;
  InstallMiddleware(root);
  root.Use(RequireAllowedHost(cfg.HTTP.AllowedHosts));

  // 3. The endpoint groups.
  std::vector<IPRange> trustedProxies;
  for (const std::string& proxy : cfg.HTTP.TrustedProxies) {
    if (auto range = IPRange::Parse(proxy)) trustedProxies.push_back(*range);
  }
  auto auth = std::make_shared<AuthHandler>(db, tokens, AuthHandler::MakeSignInPool(),
                                            std::move(trustedProxies));

  // 4. Routes. Each group registers on its mount point; the gate sits on
  // whole groups, so unknown paths below them answer 401 without a token.
  const http::Gate gate = RequireAuth(tokens);
  http::Router& api = root.Route("/api");
  api.Use(RefuseCrossSite);

  auth->Register(api.Route("/auth"), gate, RequireJsonBody);

  // The gated groups. Route gives the same mount point for the same prefix,
  // so a group registers with handler->Register(api.Route("/machines")).
  for (const char* prefix : {"/machines", "/sync-pairs", "/jobs", "/ssh-keys"}) {
    api.Route(prefix).Use(gate);
  }
  // Creations and updates read JSON bodies; the check comes after the gate
  // so that an unauthenticated request learns nothing but 401.
  for (const char* prefix : {"/machines", "/sync-pairs", "/ssh-keys"}) {
    api.Route(prefix).Use(RequireJsonBodyForWrites(std::string("/api") + prefix));
  }
  // Single gated routes beside the groups (GET /settings/pubkey).
  http::Router& gatedSingles = api.Group();
  gatedSingles.Use(gate);

  // The handler groups on their mount points, one line each. JobHandler
  // also takes POST /{id}/run on /sync-pairs.
  std::make_shared<MachineHandler>(db)->Register(api.Route("/machines"));
  std::make_shared<SyncPairHandler>(db)->Register(api.Route("/sync-pairs"));
  std::make_shared<SSHKeyHandler>(db, cfg)->Register(api.Route("/ssh-keys"));
  std::make_shared<JobHandler>(db, engine, cfg.LogsDir())
      ->Register(api.Route("/jobs"), api.Route("/sync-pairs"));
  std::make_shared<SSEHandler>(engine)->Register(api.Route("/jobs"));
  gatedSingles.Get("/settings/pubkey", ServerPublicKeyHandler(cfg));

  root.Get(
      "/health", [](http::Request&, http::Response& res) { res.Write("ok"); }, http::Runs::kInline);
  root.NotFound(webui::ServeSPA(ClientTree(), webui::FileServer(ClientTree())));

  return server;
}

}  // namespace tidewell::api
