// JSON text helpers shared by the logger, the event bus and the HTTP layer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tidewell {

using Json = nlohmann::ordered_json;

// Compact JSON text. Strings that are not valid UTF-8 get U+FFFD in place of
// the bad bytes instead of throwing.
std::string DumpJson(const Json& value);

// DumpJson with <, > and & written as \u003c, \u003e and \u0026, and U+2028
// and U+2029 as \u2028 and \u2029, so the text is safe inside HTML.
std::string DumpJsonHtmlSafe(const Json& value);

}  // namespace tidewell
