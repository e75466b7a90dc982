/*
 * Builds JSON answers as text and hands them to the response; the error helpers wrap the message
 * as a JSON value, so quotes in it are escaped.
 */
#include "api/response.h"

namespace tidewell::api {

void writeJSON(http::Response& res, const Json& value, std::optional<int> status) {
  res.headers().Set("Content-Type", "application/json");
  // Comes after the header and before the body, the order HTTP sends them in.
  if (status) res.WriteHeader(*status);
  std::string text = DumpJsonHtmlSafe(value);
  text.push_back('\n');
  res.Write(text);
}

void writeError(http::Response& res, int status, std::string_view message) {
  writeJSON(res, Json{{"error", message}}, status);
}

std::string ErrorBody(std::string_view message) {
  return DumpJsonHtmlSafe(Json{{"error", message}});
}

void writePlainError(http::Response& res, int status, std::string_view message) {
  http::PlainError(res, ErrorBody(message), status);
}

}  // namespace tidewell::api
