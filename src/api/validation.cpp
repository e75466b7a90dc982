#include "api/validation.h"

#include <re2/re2.h>

namespace tidewell::api {

namespace {

// Compiled once, on first use, and only read afterwards.
const RE2& MACPattern() {
  static const RE2 pattern("^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$");
  return pattern;
}

const RE2& DirectionPattern() {
  static const RE2 pattern("^(push|pull|mirror)$");
  return pattern;
}

}  // namespace

bool IsValidMACAddress(std::string_view text) { return RE2::FullMatch(text, MACPattern()); }

bool IsValidDirection(std::string_view text) { return RE2::FullMatch(text, DirectionPattern()); }

}  // namespace tidewell::api
