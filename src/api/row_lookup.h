// Reading the row that an endpoint's {id} names, with the answers every
// endpoint gives when that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/response.h"
#include "common/error.h"
#include "db/db.h"
#include "http/request.h"
#include "http/response.h"

namespace tidewell::api {

// The {id} path parameter as a decimal 64-bit integer, or nullopt after
// writing 400 "invalid id".
std::optional<int64_t> PathID(const http::Request& req, http::Response& res);

// The row a repository lookup gave, or nullopt after writing 404
// "<what> not found" when no row matched and 500 "failed to fetch <what>"
// when the read failed.
template <typename Row>
std::optional<Row> FoundOrAnswered(Result<Row> row, http::Response& res, std::string_view what) {
  if (row) return std::move(*row);
  if (row.error().is(db::kNoRows)) {
    writeError(res, 404, std::string(what) + " not found");
  } else {
    writeError(res, 500, "failed to fetch " + std::string(what));
  }
  return std::nullopt;
}

// PathID, then the row `get(id)` gives (a repository's GetByID) through
// FoundOrAnswered.
template <typename Get>
auto LoadByPathID(const http::Request& req, http::Response& res, std::string_view what, Get&& get)
    -> decltype(FoundOrAnswered(get(int64_t{}), res, what)) {
  auto id = PathID(req, res);
  if (!id) return std::nullopt;
  return FoundOrAnswered(get(*id), res, what);
}

}  // namespace tidewell::api
