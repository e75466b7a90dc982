#include "api/validation.h"

#include <re2/re2.h>

#include "wol/wol.h"

namespace tidewell::api {

namespace {

// Compiled once, on first use, and only read afterwards.
const RE2& DirectionPattern() {
  static const RE2 pattern("^(push|pull|mirror)$");
  return pattern;
}

}  // namespace

// The address must be one that Wake-on-LAN can send to later.
bool IsValidMACAddress(std::string_view text) { return wol::ParseMAC(text).has_value(); }

bool IsValidDirection(std::string_view text) { return RE2::FullMatch(text, DirectionPattern()); }

}  // namespace tidewell::api
