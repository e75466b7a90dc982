#include "webui/spa.h"

#include <array>

namespace tidewell::webui {

namespace {

// The client is one page of its own scripts and style sheets that talks to
// its own origin (fetch and EventSource); it sets styles only through the
// DOM, which a policy without 'unsafe-inline' allows, and uses no data:
// images, fonts, frames or plug-ins.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'; "
    "object-src 'none'";

}  // namespace

void SetClientHeaders(http::Response& res) {
  res.headers().Set("Content-Security-Policy", kContentSecurityPolicy);
  res.headers().Set("X-Content-Type-Options", "nosniff");
  res.headers().Set("X-Frame-Options", "DENY");
  res.headers().Set("Referrer-Policy", "same-origin");
}

bool isStaticAsset(std::string_view path) {
  static constexpr std::array<std::string_view, 13> kSuffixes = {
      ".js",  ".css",  ".png",   ".jpg", ".jpeg", ".gif", ".svg",
      ".ico", ".woff", ".woff2", ".ttf", ".eot",  ".map"};
  for (auto suffix : kSuffixes) {
    // The strict size test means a path that is nothing but ".js" does not count as an asset.
    if (path.size() > suffix.size() && path.ends_with(suffix)) return true;
  }
  return false;
}

http::Handler ServeSPA(const FileTree& tree, http::Handler fileServer) {
  return [&tree, fileServer = std::move(fileServer)](http::Request& req, http::Response& res) {
    SetClientHeaders(res);
    if (req.tls) res.headers().Set("Strict-Transport-Security", "max-age=31536000");
    if (req.path == "/favicon.ico") {
      res.WriteHeader(204);
      return;
    }
    if (req.path == "/" || !isStaticAsset(req.path)) {
      auto index = tree.Open("index.html");
      if (!index) {
        http::PlainError(res, "not found", 404);
        return;
      }
      res.headers().Set("Content-Type", "text/html; charset=utf-8");
      res.headers().Set("Cache-Control", "no-cache, no-store, must-revalidate");
      res.headers().Set("Pragma", "no-cache");
      res.headers().Set("Expires", "0");
      res.WriteHeader(200);
      res.WriteStatic(*index);
      return;
    }
    res.headers().Set("Cache-Control", "public, max-age=31536000, immutable");
    fileServer(req, res);
  };
}

}  // namespace tidewell::webui
