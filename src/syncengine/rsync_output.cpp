/*
 * Turns single lines of rsync output into figures. The stats and summary readers trim the line,
 * match it by its opening words, cut out the value with ValueWord and pass it to ReadCount or
 * ReadDecimal; the itemize reader goes by fixed columns instead. No state is kept here: the caller
 * owns the structs, which fill up over successive lines, and a line that is not recognised leaves
 * them as they were.
 */
#include "syncengine/rsync_output.h"

#include <charconv>
#include <string>

namespace tidewell::syncengine {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text up to the first blank or "," that follows a value, such as the
// "15,004" of "15,004 bytes": the count's own separators are kept because
// a "," that ends a count is followed by a blank ("reg: 6, dir: 2").
std::string_view ValueWord(std::string_view text) {
  size_t end = 0;
  // A closing bracket ends the last value of a breakdown: "1)" gives "1".
  while (end < text.size() && !IsSpace(text[end]) && text[end] != ')') {
    if (text[end] == ',' && (end + 1 == text.size() || !IsDigit(text[end + 1]))) break;
    ++end;
  }
  return text.substr(0, end);
}

// The count that follows `prefix` at the start of `line`, when the line
// begins so.
std::optional<int64_t> CountAfter(std::string_view line, std::string_view prefix) {
  // Absent both for another line and for a value that is no plain count; callers treat the two
  // alike.
  if (!line.starts_with(prefix)) return std::nullopt;
  return ReadCount(ValueWord(Trim(line.substr(prefix.size()))));
}

// The count that follows `label` anywhere in `text` ("reg: " in a breakdown).
std::optional<int64_t> CountAfterLabel(std::string_view text, std::string_view label) {
  const size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  return ReadCount(ValueWord(text.substr(at + label.size())));
}

// "48.40" or "48,40": digits with at most one decimal mark.
std::optional<double> ReadDecimal(std::string_view text) {
  std::string plain(text);
  const size_t comma = plain.find(',');
  if (comma != std::string::npos) plain[comma] = '.';
  if (plain.empty() || !IsDigit(plain.front())) return std::nullopt;
  double value = 0;
  auto [end, ec] =
      std::from_chars(plain.data(), plain.data() + plain.size(), value, std::chars_format::fixed);
  // The whole text must be used up, so "48.40x" is absent rather than 48.4.
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

// Leaves the field untouched when there is no value, which lets ReadStatsLine try one label after
// another.
bool SetIfPresent(std::optional<int64_t> value, std::optional<int64_t>& field) {
  if (!value) return false;
  field = value;
  return true;
}

}  // namespace

// Collects the digits without their separators and checks the grouping on the way: "1,234" gives
// "1234" and then 1234, while "1234,567" and "1,23" are absent. A text such as "1.234" is always
// taken as grouped, so it gives 1234.
std::optional<int64_t> ReadCount(std::string_view text) {
  // Digits at both ends rule out a sign, a leading or trailing separator and a unit, as in
  // "15.00K".
  if (text.empty() || !IsDigit(text.front()) || !IsDigit(text.back())) return std::nullopt;
  char separator = '\0';
  size_t groupLength = 0;  // digits since the last separator
  bool grouped = false;
  std::string digits;
  for (char c : text) {
    if (IsDigit(c)) {
      digits += c;
      ++groupLength;
      continue;
    }
    if (c != ',' && c != '.') return std::nullopt;
    if (separator != '\0' && c != separator) return std::nullopt;
    // The first group holds one to three digits, every later one three.
    if (grouped ? groupLength != 3 : groupLength > 3) return std::nullopt;
    separator = c;
    grouped = true;
    groupLength = 0;
  }
  if (grouped && groupLength != 3) return std::nullopt;
  int64_t value = 0;
  // Only digits are left here, so what can still fail is a number beyond int64_t.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool ReadStatsLine(std::string_view line, StatsBlock& stats) {
  line = Trim(line);
  if (auto files = CountAfter(line, "Number of files:")) {
    stats.Files = files;
    const size_t open = line.find('(');
    if (open != std::string_view::npos) {
      const std::string_view breakdown = line.substr(open);
      // A type the breakdown does not name becomes absent, not 0.
      stats.RegularFiles = CountAfterLabel(breakdown, "reg: ");
      stats.Directories = CountAfterLabel(breakdown, "dir: ");
      stats.Links = CountAfterLabel(breakdown, "link: ");
    }
    return true;
  }
  // The chain stops at the first label that matches with a readable count, so one line sets at
  // most one field.
  return SetIfPresent(CountAfter(line, "Number of created files:"), stats.CreatedFiles) ||
         SetIfPresent(CountAfter(line, "Number of deleted files:"), stats.DeletedFiles) ||
         SetIfPresent(CountAfter(line, "Number of regular files transferred:"),
                      stats.RegularFilesTransferred) ||
         SetIfPresent(CountAfter(line, "Total file size:"), stats.TotalFileSize) ||
         SetIfPresent(CountAfter(line, "Total transferred file size:"),
                      stats.TotalTransferredFileSize) ||
         SetIfPresent(CountAfter(line, "Literal data:"), stats.LiteralData) ||
         SetIfPresent(CountAfter(line, "Total bytes sent:"), stats.TotalBytesSent) ||
         SetIfPresent(CountAfter(line, "Total bytes received:"), stats.TotalBytesReceived);
}

bool ReadSummaryLine(std::string_view line, SummaryFigures& summary) {
  line = Trim(line);
  if (line.starts_with("sent ")) {
    auto sent = CountAfter(line, "sent ");
    const size_t received = line.find("received ");
    // Both figures are read before either is stored, so a half-readable line changes nothing.
    if (!sent || received == std::string_view::npos) return false;
    auto receivedBytes = CountAfter(line.substr(received), "received ");
    if (!receivedBytes) return false;
    summary.SentBytes = sent;
    summary.ReceivedBytes = receivedBytes;
    return true;
  }
  if (line.starts_with("total size is ")) {
    auto total = CountAfter(line, "total size is ");
    if (!total) return false;
    summary.TotalSize = total;
    const size_t speedup = line.find("speedup is ");
    if (speedup != std::string_view::npos) {
      summary.Speedup =
          ReadDecimal(ValueWord(line.substr(speedup + std::string_view("speedup is ").size())));
    }
    return true;
  }
  return false;
}

std::optional<ItemizedLine> ReadItemizedLine(std::string_view line) {
  // "YXcstpoguax name": eleven columns of flags, a blank, the name.
  constexpr size_t kFlags = 11;
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // White space at either end stays, since the columns are counted from the start and blanks may
  // belong to the name.
  if (line.size() <= kFlags + 1 || line[kFlags] != ' ') return std::nullopt;
  const std::string_view name = line.substr(kFlags + 1);
  const char update = line[0];
  if (update == '*') {
    // A message in place of the flags: "*deleting  ".
    if (Trim(line.substr(1, kFlags - 1)) == "deleting") {
      return ItemizedLine{.Change = ItemChange::kDeleted, .Type = '\0', .Path = name};
    }
    return ItemizedLine{.Change = ItemChange::kOther, .Type = '\0', .Path = name};
  }
  if (std::string_view("<>ch.").find(update) == std::string_view::npos) return std::nullopt;
  const char type = line[1];
  // Ordinary messages can pass the column test: "cannot open file" has a blank at index 11 and
  // starts with "c", but its "a" is no type.
  if (std::string_view("fdLDS").find(type) == std::string_view::npos) return std::nullopt;
  const std::string_view attributes = line.substr(2, kFlags - 2);
  if (attributes.find_first_not_of(".+ cstpoguaxnT?") != std::string_view::npos) {
    return std::nullopt;
  }
  ItemChange change = ItemChange::kOther;
  // Tested before the content case, as ">f+++++++++ a" would match both; ">f.st...... a" has
  // attributes besides "+" and is a content change.
  if (attributes.find_first_not_of('+') == std::string_view::npos) {
    change = ItemChange::kCreated;
  } else if ((update == '<' || update == '>') && type == 'f') {
    change = ItemChange::kContentChanged;
  }
  return ItemizedLine{.Change = change, .Type = type, .Path = name};
}

}  // namespace tidewell::syncengine
