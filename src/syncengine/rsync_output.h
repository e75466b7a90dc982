// Pure readers of rsync's output, one line at a time: the --stats block,
// the two summary lines and --itemize-changes lines.
//
// Every figure is optional: absent when the output did not state it, or
// stated it in a form that is not a plain count (such as "15.00K" from -hh).
// Counts may carry thousands separators, "1,234" or "1.234", as rsync prints
// them by default; --no-human-readable gives plain digits. A line handed in
// holds no line break; surrounding white space is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewell::syncengine {

// The --stats block.
struct StatsBlock {
  // "Number of files: 9 (reg: 6, dir: 2, link: 1)": every entry of the
  // source, its root folder included, and the breakdown by type.
  std::optional<int64_t> Files, RegularFiles, Directories, Links;
  std::optional<int64_t> CreatedFiles;             // "Number of created files"
  std::optional<int64_t> DeletedFiles;             // "Number of deleted files"
  std::optional<int64_t> RegularFilesTransferred;  // "Number of regular files transferred"
  std::optional<int64_t> TotalFileSize;            // bytes
  std::optional<int64_t> TotalTransferredFileSize;
  std::optional<int64_t> LiteralData;
  std::optional<int64_t> TotalBytesSent, TotalBytesReceived;

  bool operator==(const StatsBlock&) const = default;
};

// "sent N bytes  received N bytes  R bytes/sec" and
// "total size is N  speedup is X".
struct SummaryFigures {
  std::optional<int64_t> SentBytes, ReceivedBytes, TotalSize;
  std::optional<double> Speedup;

  bool operator==(const SummaryFigures&) const = default;
};

// What one --itemize-changes line says of its entry.
enum class ItemChange {
  kCreated,         // every attribute "+": the entry is new
  kDeleted,         // "*deleting"
  kContentChanged,  // a file that exists and would be sent ("<f", ">f")
  kOther,           // attributes only, a hard link, a message such as "*skipping"
};

struct ItemizedLine {
  ItemChange Change = ItemChange::kOther;
  // 'f' file, 'd' directory, 'L' symlink, 'D' device, 'S' special; '\0'
  // for a deletion, whose line does not say.
  char Type = '\0';
  // The name as printed (a symlink's with " -> target"); a view into the line.
  std::string_view Path;
};

// A count as rsync prints it: digits, optionally grouped by threes with ","
// or "." (one kind per number). Absent for anything else or on overflow.
std::optional<int64_t> ReadCount(std::string_view text);

// Takes the figures of one --stats line into `stats`; whether the line was
// one of them.
bool ReadStatsLine(std::string_view line, StatsBlock& stats);

// Takes the figures of one summary line into `summary`; whether it was one.
bool ReadSummaryLine(std::string_view line, SummaryFigures& summary);

// The change one --itemize-changes line (default format "%i %n%L") names;
// absent for any other line.
std::optional<ItemizedLine> ReadItemizedLine(std::string_view line);

}  // namespace tidewell::syncengine
