// A small reader of the Prometheus text format, for checking the metrics
// file from the outside: samples with their labels unescaped, and the TYPE
// of each family. Fails the test on a line it does not understand.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::metrics::testing {

// One sample line. `labels` holds the unescaped text, and being a map it compares equal whatever
// order the file wrote the labels in.
struct ParsedSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct Exposition {
  std::vector<ParsedSample> samples;
  std::map<std::string, std::string> types;
  std::map<std::string, std::string> helps;

  // The value of the one sample of `name` with exactly `labels`.
  std::optional<double> Value(const std::string& name,
                              const std::map<std::string, std::string>& labels) const {
    // An optional, so that a missing sample (nullopt) differs from one whose value is 0. On a
    // duplicate the test fails and the later value is returned.
    std::optional<double> found;
    for (const ParsedSample& s : samples) {
      if (s.name != name || s.labels != labels) continue;
      EXPECT_FALSE(found) << "two samples of " << name;
      found = s.value;
    }
    return found;
  }
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const ParsedSample& s : samples) n += s.name == name ? 1 : 0;
    return n;
  }
};

inline bool IsNameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// Reads `key="value",...}` from `rest`; gives false on a malformed list.
inline bool ReadLabels(std::string_view& rest, std::map<std::string, std::string>& out) {
  // Each turn reads one pair. For `a="1",b="2"} 7` the loop stops at the brace and ` 7` is left in
  // `rest` for the caller; on false, `rest` and `out` stay partly read.
  while (!rest.empty() && rest.front() != '}') {
    size_t i = 0;
    while (i < rest.size() && IsNameChar(rest[i], i == 0)) ++i;
    // The size test comes before the two reads, so neither can run past the end.
    if (i == 0 || i + 1 >= rest.size() || rest[i] != '=' || rest[i + 1] != '"') return false;
    const std::string key(rest.substr(0, i));
    rest.remove_prefix(i + 2);
    std::string value;
    for (;;) {
      if (rest.empty()) return false;
      const char c = rest.front();
      rest.remove_prefix(1);
      if (c == '"') break;
      if (c == '\n') return false;
      if (c != '\\') {
        value.push_back(c);
        continue;
      }
      // Escapes are undone in one pass from left to right: the characters `\\n` give a backslash
      // and an n, while `\n` gives a line feed. Any other escape is malformed.
      if (rest.empty()) return false;
      const char e = rest.front();
      rest.remove_prefix(1);
      if (e == 'n') {
        value.push_back('\n');
      } else if (e == '\\' || e == '"') {
        value.push_back(e);
      } else {
        return false;
      }
    }
    // emplace does not overwrite, so a label named twice is refused.
    if (!out.emplace(key, value).second) return false;
    if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  rest.remove_prefix(1);
  return true;
}

inline Exposition ParseExposition(std::string_view text) {
  Exposition e;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is not ended";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      // Both prefixes are 7 characters long, and index 2 holds the H or T that picks the map
      // below.
      std::string_view rest = line.substr(7);
      const size_t blank = rest.find(' ');
      EXPECT_NE(blank, std::string_view::npos) << line;
      if (blank == std::string_view::npos) continue;
      auto& into = line[2] == 'H' ? e.helps : e.types;
      EXPECT_TRUE(into.emplace(std::string(rest.substr(0, blank)), rest.substr(blank + 1)).second)
          << "repeated: " << line;
      continue;
    }
    ParsedSample s;
    size_t i = 0;
    while (i < line.size() && IsNameChar(line[i], i == 0)) ++i;
    s.name = std::string(line.substr(0, i));
    std::string_view rest = line.substr(i);
    if (!rest.empty() && rest.front() == '{') {
      rest.remove_prefix(1);
      if (!ReadLabels(rest, s.labels)) {
        ADD_FAILURE() << "bad labels: " << line;
        continue;
      }
    }
    if (s.name.empty() || !rest.starts_with(' ')) {
      ADD_FAILURE() << "bad sample: " << line;
      continue;
    }
    const std::string value(rest.substr(1));
    size_t used = 0;
    // stod throws when no number starts here; `used` catches text after the number, such as a
    // timestamp.
    s.value = std::stod(value, &used);
    EXPECT_EQ(used, value.size()) << line;
    // Looked up while reading, so a TYPE line that comes after its samples fails too.
    EXPECT_TRUE(e.types.contains(s.name)) << "no TYPE before " << line;
    e.samples.push_back(std::move(s));
  }
  return e;
}

}  // namespace tidewell::metrics::testing
