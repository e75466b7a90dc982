#include "common/unicode.h"

namespace tidewell::unicode {
namespace {

// The white space outside ASCII, in UTF-8: two bytes for U+0085 and
// U+00A0, three for the rest.
constexpr std::string_view kWide[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// A wide character's bytes are a complete sequence whatever surrounds them:
// a continuation byte never starts one, so a match at either end is always
// that character and never part of another.
size_t WhiteSpaceAtStart(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.front())) return 1;
  for (std::string_view w : kWide) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

size_t WhiteSpaceAtEnd(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.back())) return 1;
  for (std::string_view w : kWide) {
    if (text.ends_with(w)) return w.size();
  }
  return 0;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  while (size_t n = WhiteSpaceAtStart(text)) text.remove_prefix(n);
  while (size_t n = WhiteSpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tidewell::unicode
