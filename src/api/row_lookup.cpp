/*
 * Parses the path id; on nullopt the response is already written, so callers just return.
 */
#include "api/row_lookup.h"

#include "api/request_decode.h"

namespace tidewell::api {

std::optional<int64_t> PathID(const http::Request& req, http::Response& res) {
  auto id = ParseID(req.PathParam("id"));
  if (!id) writeError(res, 400, "invalid id");
  return id;
}

}  // namespace tidewell::api
