// Field checks shared by the machine and sync pair endpoints.
#pragma once

#include <string_view>

namespace tidewell::api {

// Six pairs of hexadecimal digits, each of the five separators a ":" or a
// "-" on its own (mixed separators pass), nothing before or after.
bool IsValidMACAddress(std::string_view text);

// Exactly "push", "pull" or "mirror".
bool IsValidDirection(std::string_view text);

}  // namespace tidewell::api
