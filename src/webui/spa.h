// The single-page fallback: every request that matches no route.
#pragma once

#include <string_view>

#include "http/router.h"
#include "webui/embed.h"

namespace tidewell::webui {

// True when `path` is longer than one of the suffixes .js .css .png .jpg
// .jpeg .gif .svg .ico .woff .woff2 .ttf .eot .map and ends with it
// (case-sensitive).
bool isStaticAsset(std::string_view path);

// The header fields of every answer of the client (its page and files):
// Content-Security-Policy (default-src 'self', frame-ancestors 'none', no
// plug-ins), X-Content-Type-Options: nosniff, X-Frame-Options: DENY and
// Referrer-Policy: same-origin.
void SetClientHeaders(http::Response& res);

// The fallback handler, for any method, on the decoded path. Every answer
// carries the header fields of SetClientHeaders; then:
//  - "/favicon.ico": 204, no body;
//  - "/" and every path that is no static asset: index.html of `tree` with
//    Content-Type text/html; charset=utf-8 and the no-cache headers, or the
//    plain-text error "not found" (404) when the tree has no index.html;
//  - static assets: Cache-Control "public, max-age=31536000, immutable",
//    then `fileServer`.
// Over HTTPS every answer carries Strict-Transport-Security (a year, this
// host only).
// `tree` must outlive the handler.
http::Handler ServeSPA(const FileTree& tree, http::Handler fileServer);

}  // namespace tidewell::webui
