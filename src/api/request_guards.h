// Checks in front of the API against requests a browser can be tricked into
// sending: bodies of another declared type, cross-site writes, and host
// names that are not the server's own (DNS rebinding). Each is an
// http::Gate that answers with the plain error answer when it refuses.
#pragma once

#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tidewell::api {

// Whether the request declares no Content-Type or application/json, with
// any parameters (charset) and in any letter case.
bool DeclaresJsonOrNothing(const http::Request& req);

// 415 "unsupported content type" for a body declared as anything but JSON.
// A plain HTML form can only send text/plain, form-encoded or multipart
// bodies, so this keeps forms on other sites from driving the API.
bool RequireJsonBody(http::Request& req, http::Response& res);

// RequireJsonBody for the creations and updates of a resource group
// mounted at `prefix` ("/api/machines"): POST, PUT and PATCH on the group's
// own path or one segment below it. Actions below an item
// ("/api/sync-pairs/7/run") pass, since they read no body.
http::Gate RequireJsonBodyForWrites(std::string prefix);

// 403 "cross-site request refused" for a state-changing request (any method
// but GET, HEAD and OPTIONS) that a browser marks as sent by another origin:
// Sec-Fetch-Site "cross-site", or an Origin whose host and port differ
// from the request's Host (or X-Forwarded-Host, set by a reverse proxy; a
// browser cannot set it on a cross-site request without CORS, which this
// server never allows). Requests without either header (scripts, curl) pass.
bool RefuseCrossSite(http::Request& req, http::Response& res);

// 403 "host not allowed" for a request whose Host names none of `hosts`
// (compared without the port and without letter case). An empty list lets
// every host through.
http::Gate RequireAllowedHost(std::vector<std::string> hosts);

}  // namespace tidewell::api
