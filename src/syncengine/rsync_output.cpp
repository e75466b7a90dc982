#include "syncengine/rsync_output.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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
  while (end < text.size() && !IsSpace(text[end]) && text[end] != ')') {
    if (text[end] == ',' && (end + 1 == text.size() || !IsDigit(text[end + 1]))) break;
    ++end;
  }
  return text.substr(0, end);
}

// The count that follows `prefix` at the start of `line`, when the line
// begins so.
std::optional<int64_t> CountAfter(std::string_view line, std::string_view prefix) {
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
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

bool SetIfPresent(std::optional<int64_t> value, std::optional<int64_t>& field) {
  if (!value) return false;
  field = value;
  return true;
}

}  // namespace

std::optional<int64_t> ReadCount(std::string_view text) {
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
      stats.RegularFiles = CountAfterLabel(breakdown, "reg: ");
      stats.Directories = CountAfterLabel(breakdown, "dir: ");
      stats.Links = CountAfterLabel(breakdown, "link: ");
    }
    return true;
  }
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
  if (std::string_view("fdLDS").find(type) == std::string_view::npos) return std::nullopt;
  const std::string_view attributes = line.substr(2, kFlags - 2);
  if (attributes.find_first_not_of(".+ cstpoguaxnT?") != std::string_view::npos) {
    return std::nullopt;
  }
  ItemChange change = ItemChange::kOther;
  if (attributes.find_first_not_of('+') == std::string_view::npos) {
    change = ItemChange::kCreated;
  } else if ((update == '<' || update == '>') && type == 'f') {
    change = ItemChange::kContentChanged;
  }
  return ItemizedLine{.Change = change, .Type = type, .Path = name};
}

}  // namespace tidewell::syncengine

namespace tidewell::syncengine {
namespace {

// The count that follows `label` in `text`, up to the next "/", "," or ")".
std::optional<int64_t> CountAfterMark(std::string_view text, std::string_view label,
                                      std::string_view stops) {
  const size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + label.size());
  return ReadCount(rest.substr(0, rest.find_first_of(stops)));
}

// Where the first line feed or carriage return of `text` is, or npos. Two
// memchr calls over at most one line, rather than a byte-by-byte test
// against a set, since every byte of the output passes here.
size_t FindBreak(std::string_view text) {
  const void* lf = std::memchr(text.data(), '\n', text.size());
  const size_t line = lf == nullptr ? text.size() : static_cast<const char*>(lf) - text.data();
  const void* cr = std::memchr(text.data(), '\r', line);
  if (cr != nullptr) return static_cast<const char*>(cr) - text.data();
  return lf == nullptr ? std::string_view::npos : line;
}

// A record of the meter is well under this; a longer piece is no record.
constexpr size_t kMaxPending = 256;

bool IsItemizedStart(char c) {
  return std::string_view("*<>ch.").find(c) != std::string_view::npos;
}

// Whether a piece beginning with `c` may be one the readers take.
bool MayBeFigures(char c) {
  return c == ' ' || c == 'N' || c == 'T' || c == 'L' || c == 's' || c == 't' || IsItemizedStart(c);
}

// "total size is 15004  speedup is 49.52 (DRY RUN)".
bool IsDryRunSummary(std::string_view line) {
  return line.starts_with("total size is ") && Trim(line).ends_with("(DRY RUN)");
}

// What the readers take from one piece on its own.
struct Reading {
  ProgressFigures progress;
  StatsBlock stats;
  SummaryFigures summary;
  std::optional<ItemizedLine> item;
  bool dryRun = false;
  bool taken = false;

  // How many figures the piece gave.
  int Known() const {
    auto n = [](const auto&... fields) { return (int{fields.has_value()} + ...); };
    return n(progress.FilesTransferred, progress.FilesTotal, progress.TransferredBytes) +
           n(stats.Files, stats.RegularFiles, stats.Directories, stats.Links, stats.CreatedFiles,
             stats.DeletedFiles, stats.RegularFilesTransferred, stats.TotalFileSize,
             stats.TotalTransferredFileSize, stats.LiteralData, stats.TotalBytesSent,
             stats.TotalBytesReceived) +
           n(summary.SentBytes, summary.ReceivedBytes, summary.TotalSize, summary.Speedup) +
           int{dryRun} + (item ? 1 + static_cast<int>(item->Path.size()) : 0);
  }
  bool SameFigures(const Reading& o) const {
    return progress == o.progress && stats == o.stats && summary == o.summary &&
           dryRun == o.dryRun && item.has_value() == o.item.has_value() &&
           (!item || (item->Change == o.item->Change && item->Path == o.item->Path));
  }
};

Reading Read(std::string_view piece) {
  Reading r;
  if (piece.empty() || !MayBeFigures(piece.front())) return r;
  r.taken = ReadProgressRecord(piece, r.progress) || ReadStatsLine(piece, r.stats) ||
            ReadSummaryLine(piece, r.summary);
  r.dryRun = r.taken && IsDryRunSummary(piece);
  if (!r.taken) {
    r.item = ReadItemizedLine(piece);
    r.taken = r.item.has_value();
  }
  return r;
}

// Whether the last piece of an entry and the first of the next are one line
// that the read cut in two. They are when together they give figures, the
// next is no line of its own, and the last alone gives none, or fewer, or
// other ones ("Total bytes sent: 15" + ",488"). A whole line followed by
// another ("speedup is 0.00" + "rsync error: ...") gives fewer together.
bool ShouldJoin(std::string_view last, std::string_view next) {
  if (!MayBeFigures(last.front()) || last.size() + next.size() > kMaxPending) return false;
  const std::string joined = std::string(last) + std::string(next);
  const Reading together = Read(joined);
  // A next piece that reads as a line of its own began one.
  if (!together.taken || Read(next).taken) return false;
  const Reading alone = Read(last);
  if (!alone.taken) return true;
  return together.Known() >= alone.Known() && !together.SameFigures(alone);
}
}  // namespace

bool ReadProgressRecord(std::string_view record, ProgressFigures& progress) {
  const size_t open = record.find("(xfr#");
  if (open == std::string_view::npos) return false;
  // "<size> <percent>% <rate> <time> (": the size, then the percentage.
  const std::string_view head = Trim(record.substr(0, open));
  const std::string_view sizeWord = ValueWord(head);
  const std::string_view afterSize = Trim(head.substr(sizeWord.size()));
  if (sizeWord.empty() || !ValueWord(afterSize).ends_with('%')) return false;
  const std::string_view bracket = record.substr(open);
  const std::optional<int64_t> number = CountAfterMark(bracket, "xfr#", ",)");
  if (!number) return false;
  if (!progress.FilesTransferred || *number > *progress.FilesTransferred) {
    progress.FilesTransferred = number;
  }
  // "to-chk=M/T"; the "ir-chk=M/T" of a file list still growing has no
  // final total and is passed over.
  if (const size_t check = bracket.find("to-chk="); check != std::string_view::npos) {
    if (auto total = CountAfterMark(bracket.substr(check), "/", ")")) progress.FilesTotal = total;
  }
  if (progress.SizeUnreadable) return true;
  if (auto size = ReadCount(sizeWord)) {
    progress.TransferredBytes = progress.TransferredBytes.value_or(0) + *size;
  } else {
    progress.SizeUnreadable = true;
    progress.TransferredBytes.reset();
  }
  return true;
}

void FigureCollector::AddEntry(std::string_view entry) {
  const size_t firstEnd = FindBreak(entry);
  if (!pending_.empty()) {
    const std::string_view first = entry.substr(0, firstEnd);
    if (firstEnd != 0 && ShouldJoin(pending_, first)) {
      pending_.append(first);
      if (firstEnd == std::string_view::npos) return;
      entry.remove_prefix(firstEnd);
    }
    AddPiece(pending_);
    pending_.clear();
  }
  for (;;) {
    const size_t end = FindBreak(entry);
    if (end == std::string_view::npos) break;
    if (end > 0) AddPiece(entry.substr(0, end));
    entry.remove_prefix(end + 1);
  }
  // The last piece may go on in the next entry: the runner drops the line
  // breaks that end a block, so where a block ends is not known.
  if (entry.empty()) return;
  if (entry.size() < kMaxPending) {
    pending_.assign(entry);
  } else {
    AddPiece(entry);
  }
}

void FigureCollector::AddPiece(std::string_view piece) {
  const char first = piece.front();
  if (first == ' ') {
    ReadProgressRecord(piece, progress_);
  } else if (first == 'N' || first == 'T' || first == 'L') {
    ReadStatsLine(piece, stats_);
  } else if (first == 's' || first == 't') {
    if (ReadSummaryLine(piece, summary_) && IsDryRunSummary(piece)) dryRun_ = true;
  }
  if (IsItemizedStart(first)) {
    if (auto item = ReadItemizedLine(piece)) {
      itemized_ = true;
      if (item->Change == ItemChange::kDeleted) ++itemsDeleted_;
    }
  }
}

TransferFigures FigureCollector::Figures() const {
  FigureCollector all = *this;
  if (!all.pending_.empty()) {
    const std::string last = std::move(all.pending_);
    all.pending_.clear();
    all.AddPiece(last);
  }
  const StatsBlock& st = all.stats_;
  const SummaryFigures& su = all.summary_;
  const ProgressFigures& pr = all.progress_;
  TransferFigures f;
  f.BytesSent =
      st.TotalBytesSent ? st.TotalBytesSent : (su.SentBytes ? su.SentBytes : pr.TransferredBytes);
  f.BytesReceived = st.TotalBytesReceived ? st.TotalBytesReceived : su.ReceivedBytes;
  f.TotalSize = st.TotalFileSize ? st.TotalFileSize : su.TotalSize;
  f.FilesTotal = st.Files ? st.Files : pr.FilesTotal;
  f.FilesTransferred =
      st.RegularFilesTransferred ? st.RegularFilesTransferred : pr.FilesTransferred;
  f.FilesDeleted = st.DeletedFiles;
  if (!f.FilesDeleted && all.itemized_) f.FilesDeleted = all.itemsDeleted_;
  f.Speedup = su.Speedup;
  f.DryRun = all.dryRun_;
  return f;
}

}  // namespace tidewell::syncengine
