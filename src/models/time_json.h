// The JSON form of a time that may be unknown, shared by the JSON answers
// about records of this folder and by tidewellctl's -json output.
#pragma once

#include <optional>

#include "common/json.h"
#include "common/time.h"

namespace tidewell::models {

// The time in RFC 3339 UTC to the second, or null when there is none.
Json TimeOrNull(const std::optional<Time>& t);

}  // namespace tidewell::models
