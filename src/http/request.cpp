/*
 * Takes the raw text of a request apart and answers lookups of path and query parameters.
 * Splitting comes before percent-decoding, so an encoded "/", "&" or "=" stays part of its segment
 * or value.
 */
#include "http/request.h"

#include "common/hex.h"
#include "http/internal.h"

namespace tidewell::http {

TargetParts SplitTarget(std::string_view target) {
  if (!target.starts_with("http://") && !target.starts_with("https://")) return {{}, target};
  size_t authority = target.find("//") + 2;
  size_t slash = target.find_first_of("/?", authority);
  return {target.substr(authority, slash - authority),
          slash == std::string_view::npos ? std::string_view("/") : target.substr(slash)};
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present, so "%4" at the end of the text is invalid.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex::DigitValue(text[i + 1]);
      int lo = hex::DigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> SplitPath(std::string_view rawPath) {
  // Only one leading slash goes, so "//a" gives {"", "a"}, and both "/" and "" give one empty
  // segment.
  if (!rawPath.empty() && rawPath.front() == '/') rawPath.remove_prefix(1);
  std::vector<std::string> segs;
  size_t start = 0;
  while (true) {
    size_t slash = rawPath.find('/', start);
    auto seg = PercentDecode(rawPath.substr(start, slash - start), false);
    if (!seg) return std::nullopt;
    segs.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}

std::string_view Request::PathParam(std::string_view name) const {
  for (const auto& [k, v] : pathParams) {
    if (k == name) return v;
  }
  return {};
}

std::optional<std::string> Request::Query(std::string_view name) const {
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    // Pairs that don't decode are passed over, and the search goes on: "a=%zz&a=1" gives "1" for
    // a. A bare "a" gives an empty value, not nullopt.
    if (!key || *key != name) continue;
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace tidewell::http
