/*
 * Keeps routes, inline groups and mounted sub-routers in tables and walks them for each request.
 * Dispatch splits the path, runs the top router's middleware and calls RouteIn, which picks the
 * best matching route, answers 405, descends into a mount through DispatchIn, or falls back to the
 * not-found handler. Each stage is handed to the one before it as a Next callback, so middleware
 * encloses everything that follows. The coroutines pass references to their callers' locals, which
 * works because each caller awaits the stage it starts.
 */
#include "http/router.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "http/internal.h"

namespace tidewell::http {
namespace {

constexpr std::array<std::string_view, 9> kKnownMethods = {
    "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "CONNECT", "TRACE"};

using Segments = std::span<const std::string>;

// "{}" also counts, with an empty name; "{id" is a fixed segment.
bool IsParam(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

// "/jobs/{id}" becomes {"jobs", "{id}"}, while "/" and "" both become {""}. A trailing slash adds
// an empty last segment: "/a/" gives {"a", ""}.
std::vector<std::string> SplitPattern(std::string_view pattern) {
  std::vector<std::string> segs;
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = pattern.find('/', start);
    // On the last segment slash is npos, and the huge length npos - start makes substr take all
    // that is left.
    segs.emplace_back(pattern.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}

}  // namespace

// The registering method fills one of handler, stream and async; Invoke looks at the two pointers
// first and uses handler and runs only when both are null.
struct RouteEntry {
  std::string method;
  std::vector<std::string> segs;  // {""} is the root of a group
  Handler handler;
  Runs runs = Runs::kOnWorkers;
  std::shared_ptr<const StreamRoute> stream;
  std::shared_ptr<const AsyncRoute> async;
  uint64_t bodyLimit = kMaxBody;
};

struct Router::Impl {
  std::vector<Middleware> middleware;
  std::vector<RouteEntry> routes;
  // Held by pointer, as are the groups, so the references that Route and Group return survive
  // growth of the vector.
  std::vector<std::pair<std::vector<std::string>, std::unique_ptr<Router>>> mounts;
  std::vector<std::unique_ptr<Router>> groups;
  Handler notFound;
  uint64_t bodyLimit = kMaxBody;
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::Use(Middleware middleware) { impl_->middleware.push_back(std::move(middleware)); }

void Router::Use(Gate gate) {
  auto mw = std::make_shared<MiddlewareImpl>();
  // The coroutine reads gate from this closure, which the router keeps alive through the
  // middleware list. When the gate returns false, next is never called and the gate's own answer
  // stands.
  mw->wrap = [gate = std::move(gate)](Exchange& ex, const Next& next) -> Task<void> {
    if (gate(ex.req, ex.res)) co_await next(ex);
  };
  impl_->middleware.push_back(std::move(mw));
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler, Runs runs) {
  impl_->routes.push_back(RouteEntry{std::string(method), SplitPattern(pattern), std::move(handler),
                                     runs, nullptr, nullptr, impl_->bodyLimit});
}

void Router::HandleStream(std::string_view method, std::string_view pattern,
                          std::shared_ptr<const StreamRoute> route) {
  impl_->routes.push_back(RouteEntry{std::string(method), SplitPattern(pattern), nullptr,
                                     Runs::kInline, std::move(route), nullptr, impl_->bodyLimit});
}

void Router::HandleAsync(std::string_view method, std::string_view pattern,
                         std::shared_ptr<const AsyncRoute> route) {
  impl_->routes.push_back(RouteEntry{std::string(method), SplitPattern(pattern), nullptr,
                                     Runs::kInline, nullptr, std::move(route), impl_->bodyLimit});
}

// Can lower the limit but not lift it above kMaxBody. The registering methods copy the value into
// each entry, so a later call leaves existing routes as they were. Groups and mounts start at
// kMaxBody and don't inherit it.
void Router::LimitBody(uint64_t bytes) { impl_->bodyLimit = std::min(bytes, kMaxBody); }

// Asking twice for the same prefix returns the same sub-router, so several callers can add to it;
// Group makes a new one each time.
Router& Router::Route(std::string_view prefix) {
  auto segs = SplitPattern(prefix);
  for (auto& [p, r] : impl_->mounts) {
    if (p == segs) return *r;
  }
  impl_->mounts.emplace_back(std::move(segs), std::make_unique<Router>());
  return *impl_->mounts.back().second;
}

Router& Router::Group() {
  impl_->groups.push_back(std::make_unique<Router>());
  return *impl_->groups.back();
}

void Router::NotFound(Handler handler) { impl_->notFound = std::move(handler); }

namespace {

// Match quality: one entry per segment, 1 for a fixed segment, 0 for a
// parameter; the lexicographically larger wins.
using Score = std::vector<int>;

// For the path "/jobs/stream" the pattern "/jobs/stream" scores {1, 1} and "/jobs/{id}" scores {1,
// 0}, so the first wins. No score means no match.
std::optional<Score> Match(const std::vector<std::string>& pattern, Segments path) {
  // The root of a group answers the bare prefix and the prefix with "/".
  if (pattern.size() == 1 && pattern[0].empty()) {
    // Below a mount at "/machines", the path "/machines" leaves no segments and "/machines/"
    // leaves one empty segment.
    if (path.empty() || (path.size() == 1 && path[0].empty())) return Score{1};
    return std::nullopt;
  }
  if (pattern.size() != path.size()) return std::nullopt;
  Score score;
  score.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (IsParam(pattern[i])) {
      if (path[i].empty()) return std::nullopt;
      score.push_back(0);
    } else if (pattern[i] == path[i]) {
      score.push_back(1);
    } else {
      return std::nullopt;
    }
  }
  return score;
}

struct Candidate {
  // Points into the router's route table, so no route may be added while requests are being
  // served.
  const RouteEntry* route;
  std::vector<const Router*> groups;  // inline groups between router and route
  Score score;
};

// Walks the router and its inline groups depth first, using `groups` as a stack that is back to
// its initial state on return. Each candidate copies the stack, because its group middleware runs
// later. Mounts are not entered.
void Collect(const Router& router, Segments path, std::vector<const Router*>& groups,
             std::vector<Candidate>& out) {
  for (const auto& route : router.impl().routes) {
    if (auto score = Match(route.segs, path)) out.push_back({&route, groups, std::move(*score)});
  }
  for (const auto& group : router.impl().groups) {
    groups.push_back(group.get());
    Collect(*group, path, groups, out);
    groups.pop_back();
  }
}

struct MountHit {
  const Router* router = nullptr;
  std::vector<const Router*> groups;
  size_t consumed = 0;
};

void FindMount(const Router& router, Segments path, std::vector<const Router*>& groups,
               MountHit& best) {
  for (const auto& [prefix, sub] : router.impl().mounts) {
    // The longest prefix wins, and of equally long ones the first found. Segments are compared
    // literally, so "{id}" in a mount prefix is no parameter.
    if (prefix.size() > path.size() || prefix.size() <= best.consumed) continue;
    if (std::equal(prefix.begin(), prefix.end(), path.begin())) {
      best = {sub.get(), groups, prefix.size()};
    }
  }
  for (const auto& group : router.impl().groups) {
    groups.push_back(group.get());
    FindMount(*group, path, groups, best);
    groups.pop_back();
  }
}

void FillParams(const RouteEntry& route, Segments path, Request& req) {
  // The lengths differ only when a group's root pattern {""} matched an empty path, which has no
  // parameters to fill.
  if (route.segs.size() != path.size()) return;
  for (size_t i = 0; i < route.segs.size(); ++i) {
    const auto& seg = route.segs[i];
    if (IsParam(seg)) req.pathParams.emplace_back(seg.substr(1, seg.size() - 2), path[i]);
  }
}

// Runs the middleware from index i on, then `last`. Middleware that doesn't call its next ends the
// request there; what it does after awaiting next happens once the inner stages are done.
Task<void> RunChain(const std::vector<Middleware>& chain, size_t i, Exchange& ex,
                    const Next& last) {
  if (i == chain.size()) {
    co_await last(ex);
    co_return;
  }
  // The rest of the chain lives in this frame, which outlives `next`; a
  // lambda holding only its address fits std::function without a heap
  // allocation, which three captures would need on every request.
  struct Rest {
    const std::vector<Middleware>& chain;
    size_t i;
    const Next& last;
  } rest{chain, i + 1, last};
  Next next = [&rest](Exchange& e) { return RunChain(rest.chain, rest.i, e, rest.last); };
  co_await chain[i]->wrap(ex, next);
}

// Runs the middleware of `groups` (outermost first), then `last`.
Task<void> ThroughGroups(std::span<const Router* const> groups, Exchange& ex, const Next& last) {
  if (groups.empty()) {
    co_await last(ex);
    co_return;
  }
  // Each level peels off one group. The span views the caller's vector, which must stay alive
  // until this coroutine finishes.
  Next inner = [groups, &last](Exchange& e) { return ThroughGroups(groups.subspan(1), e, last); };
  co_await RunChain(groups.front()->impl().middleware, 0, ex, inner);
}

Task<void> Invoke(const RouteEntry& route, Exchange& ex) {
  // The body is read only here, after middleware and gates, so a request they turn away never
  // reaches this read. On false the handler is skipped.
  bool bodyRead = co_await ex.conn.ReadBody(ex.req, ex.res, route.bodyLimit);
  if (!bodyRead) co_return;
  if (route.stream) {
    StreamWriter writer(ex.res, ex.conn);
    co_await route.stream->handler(ex.req, writer);
  } else if (route.async) {
    co_await route.async->handler(ex.req, ex.res);
  } else if (route.runs == Runs::kInline) {
    route.handler(ex.req, ex.res);
  } else {
    // Capturing by reference works because this frame stays suspended until the handler has
    // returned on the worker.
    co_await RunBlocking([&] { route.handler(ex.req, ex.res); });
  }
}

void MethodNotAllowed(Response& res, const std::vector<std::string_view>& allowed) {
  for (auto m : allowed) res.headers().Add("Allow", m);
  res.WriteHeader(405);
}

Task<void> RouteIn(const Router& router, Segments path, Exchange& ex, const Handler& notFound);

// Enters a mounted sub-router. The not-found handler is passed down from the top, so one set on a
// sub-router isn't consulted.
Task<void> DispatchIn(const Router& router, Segments path, Exchange& ex, const Handler& notFound) {
  Next route = [&router, path, &notFound](Exchange& e) {
    return RouteIn(router, path, e, notFound);
  };
  co_await RunChain(router.impl().middleware, 0, ex, route);
}

Task<void> RouteIn(const Router& router, Segments path, Exchange& ex, const Handler& notFound) {
  std::vector<const Router*> groups;
  std::vector<Candidate> candidates;
  Collect(router, path, groups, candidates);
  // Stable, so among equal scores the order of collection decides: the router's own routes first,
  // then those of its groups, each in order of registration.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  for (const auto& c : candidates) {
    // A better match for another method doesn't block a weaker one. With GET "/jobs/stream" and
    // POST "/jobs/{id}", a POST to "/jobs/stream" runs the second with id "stream".
    if (c.route->method != ex.req.method) continue;
    FillParams(*c.route, path, ex.req);
    Next invoke = [route = c.route](Exchange& e) { return Invoke(*route, e); };
    co_await ThroughGroups(c.groups, ex, invoke);
    co_return;
  }
  // The path matched but the method didn't. This settles the request, so mounts are tried only
  // when no route here matches the path.
  if (!candidates.empty()) {
    std::vector<std::string_view> allowed;
    for (const auto& c : candidates) {
      if (std::find(allowed.begin(), allowed.end(), c.route->method) == allowed.end()) {
        allowed.push_back(c.route->method);
      }
    }
    MethodNotAllowed(ex.res, allowed);
    co_return;
  }
  MountHit mount;
  FindMount(router, path, groups, mount);
  if (mount.router != nullptr) {
    // With a mount at "/machines", the path {"machines", "7"} continues below as {"7"}.
    Segments rest = path.subspan(mount.consumed);
    const Router* sub = mount.router;
    Next into = [sub, rest, &notFound](Exchange& e) { return DispatchIn(*sub, rest, e, notFound); };
    co_await ThroughGroups(mount.groups, ex, into);
    co_return;
  }
  if (notFound) {
    notFound(ex.req, ex.res);
  } else {
    PlainError(ex.res, "404 page not found", 404);
  }
}

bool KnownMethod(std::string_view method) {
  // Compares exactly, so "get" is unknown.
  return std::find(kKnownMethods.begin(), kKnownMethods.end(), method) != kKnownMethods.end();
}

}  // namespace

Task<void> Dispatch(const Router& router, Exchange& ex) {
  auto segs = SplitPath(SplitTarget(ex.req.target).RawPath());
  // Owns the segments that the spans further down point into, so it has to live until RunChain
  // finishes.
  std::vector<std::string> path = segs ? std::move(*segs) : std::vector<std::string>{""};
  // The lambda holds one address, so std::function needs no allocation.
  struct Target {
    const Router& router;
    const std::vector<std::string>& path;
  } target{router, path};
  Next route = [&target](Exchange& e) -> Task<void> {
    // Checked inside the chain, so the top router's middleware sees requests with unknown methods
    // too.
    if (!KnownMethod(e.req.method)) {
      MethodNotAllowed(e.res, {});
      co_return;
    }
    co_await RouteIn(target.router, Segments(target.path), e, target.router.impl().notFound);
  };
  co_await RunChain(router.impl().middleware, 0, ex, route);
}

}  // namespace tidewell::http
