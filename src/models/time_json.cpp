/*
 * Turns an optional time into a JSON string or an explicit null.
 */
#include "models/time_json.h"

namespace tidewell::models {

Json TimeOrNull(const std::optional<Time>& t) {
  return t ? Json(FormatRfc3339(*t)) : Json(nullptr);
}

}  // namespace tidewell::models
