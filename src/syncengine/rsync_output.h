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
#include <string>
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

namespace tidewell::syncengine {

// What -P's progress records say. A record is the text between two carriage
// returns or line feeds: "    200,000 100%  190.73MB/s    0:00:00 (xfr#2,
// to-chk=3/6)" once a file is done, without the bracket while it goes.
struct ProgressFigures {
  // The highest "xfr#N".
  std::optional<int64_t> FilesTransferred;
  // T of the last "to-chk=M/T" (of "ir-chk=M/T" while the file list is
  // still being built and no to-chk came yet).
  std::optional<int64_t> FilesTotal;
  // The sum of the sizes of the finished files; absent when one of them was
  // not a plain count (SizeUnreadable).
  std::optional<int64_t> TransferredBytes;
  bool SizeUnreadable = false;

  bool operator==(const ProgressFigures&) const = default;
};

// Takes the figures of one finished progress record into `progress`;
// whether the record was one (a record still going gives nothing).
bool ReadProgressRecord(std::string_view record, ProgressFigures& progress);

// The figures of a whole run, each from the best source its output had: the
// --stats block, then the summary lines, then the progress records (whose
// bytes are the sizes of the files sent, rsync's delta transfer aside) and
// the itemized deletions.
struct TransferFigures {
  std::optional<int64_t> BytesSent, BytesReceived, TotalSize;
  std::optional<int64_t> FilesTotal, FilesTransferred, FilesDeleted;
  std::optional<double> Speedup;
  // The summary said "(DRY RUN)": nothing was changed.
  bool DryRun = false;

  bool operator==(const TransferFigures&) const = default;
};

// Gathers the figures of one run from its standard output entries as the
// runner gives them: read blocks without their trailing line breaks, so a
// progress record may be split across two entries. Holds a few counters and
// at most one unfinished record, however long the output.
class FigureCollector {
 public:
  void AddEntry(std::string_view entry);
  // The figures of everything added so far.
  TransferFigures Figures() const;

 private:
  void AddPiece(std::string_view piece);

  // The last piece of the previous entry when it may be a progress record
  // that the next entry finishes (at most one read block).
  std::string pending_;
  StatsBlock stats_;
  SummaryFigures summary_;
  ProgressFigures progress_;
  int64_t itemsDeleted_ = 0;
  bool itemized_ = false;
  bool dryRun_ = false;
};

}  // namespace tidewell::syncengine
