/*
 * Picks four figures out of rsync's summary text and trims read blocks into entries.
 * ParseFinalStats cuts the text into lines, tests each for fixed words, and lets Apply run the
 * pattern and fill the field. No error is reported: a line that does not match changes nothing,
 * and an unusable number counts as 0.
 */
#include "syncengine/parser.h"

#include <re2/re2.h>

#include <charconv>
#include <limits>
#include <string>
#include <type_traits>

namespace tidewell::syncengine {
namespace {

struct StatPatterns {
  RE2 sent{R"(sent\s+([\d,]+)\s+bytes)"};
  RE2 received{R"(received\s+([\d,]+)\s+bytes)"};
  RE2 totalSize{R"(total size is\s+([\d,]+))"};
  RE2 files{R"(Number of files: ([\d,]+))"};
};

// Compiled once, on the first call; the language makes that initialisation thread-safe.
const StatPatterns& Patterns() {
  static const StatPatterns patterns;
  return patterns;
}

// The digits of `group` without commas as a number; 0 when it does not fit.
int64_t ReadCount(std::string_view group) {
  // "1,234,567" becomes 1234567. A group of commas alone leaves no digits, which from_chars
  // rejects, giving 0.
  std::string digits;
  digits.reserve(group.size());
  for (char c : group) {
    if (c != ',') digits += c;
  }
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  return value;
}

// Knows ASCII white space only, whatever the locale, and takes negative char values, which
// std::isspace does not.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Sets `field` from the first group of `re` when it matches in `line`.
template <typename T>
void Apply(const RE2& re, std::string_view line, T& field) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re, &group)) return;
  int64_t v = ReadCount(std::string_view(group.data(), group.size()));
  if constexpr (std::is_same_v<T, int>) {
    // A count of 3,000,000,000 fits int64_t but not int, so it is stored as 0 rather than cut
    // short.
    field = v <= std::numeric_limits<int>::max() ? static_cast<int>(v) : 0;
  } else {
    field = v;
  }
}

}  // namespace

RsyncStats ParseFinalStats(std::string_view text) {
  const StatPatterns& p = Patterns();
  RsyncStats stats;
  size_t start = 0;
  // With `<=` the text after the last line feed gets its turn even when empty; start then becomes
  // text.size() + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    // Summary lines are rare; look for the fixed words before running the
    // patterns so a large output is scanned cheaply.
    if (line.find("sent") != std::string_view::npos) Apply(p.sent, line, stats.SentBytes);
    // Tested apart from "sent" because one line can hold both: "sent 1,234 bytes  received 56
    // bytes" gives 1234 and 56.
    if (line.find("received") != std::string_view::npos) {
      Apply(p.received, line, stats.ReceivedBytes);
    }
    if (line.find("total size is") != std::string_view::npos) {
      Apply(p.totalSize, line, stats.TotalSize);
    }
    if (line.find("Number of files: ") != std::string_view::npos) {
      Apply(p.files, line, stats.FilesTotal);
    }
  }
  return stats;
}

// Line ends inside the block and trailing spaces stay. The result points into `block`, so it must
// not outlive that buffer.
std::string_view OutputEntry(std::string_view block) {
  while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.remove_suffix(1);
  return block;
}

}  // namespace tidewell::syncengine
