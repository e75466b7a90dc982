// Unpadded base64url (RFC 4648 section 5), the segment encoding of JSON Web
// Tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::auth::internal {

std::string EncodeBase64Url(std::string_view data);
// Refuses padding, characters outside the alphabet and impossible lengths.
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace tidewell::auth::internal
