// How every endpoint writes JSON and error answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "http/response.h"

namespace tidewell::api {

// Content-Type application/json, the status (200 when none is given), then
// the value as compact HTML-safe JSON (<, > and & as \u003c, \u003e, \u0026)
// and one line feed.
void writeJSON(http::Response& res, const Json& value, std::optional<int> status = std::nullopt);

// The JSON error answer: writeJSON of {"error": message} with `status`.
void writeError(http::Response& res, int status, std::string_view message);

// The plain error answer: the platform's plain-text error writer given the
// error body {"error": message}: Content-Type text/plain; charset=utf-8,
// X-Content-Type-Options nosniff, no Content-Length, body and a line feed.
void writePlainError(http::Response& res, int status, std::string_view message);

// The error body without its line feed: {"error":"<message>"}.
std::string ErrorBody(std::string_view message);

// The value as JSON, or null when it is absent.
template <typename T>
Json JsonOrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace tidewell::api
