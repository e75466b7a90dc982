// Reading rsync's output: output entries and the summary statistics.
#pragma once

#include <cstdint>
#include <string_view>

namespace tidewell::syncengine {

// Transfer statistics found in rsync's summary lines. Speedup and FilesSent
// are never filled.
struct RsyncStats {
  int64_t SentBytes = 0;
  int64_t ReceivedBytes = 0;
  int64_t TotalSize = 0;
  double Speedup = 0;
  int FilesSent = 0;
  int FilesTotal = 0;

  bool operator==(const RsyncStats&) const = default;
};

// Reads the summary of `text` line by line (lines trimmed of white space):
// "sent N bytes", "received N bytes", "total size is N" and
// "Number of files: N", each searched anywhere in a line, N with optional
// thousands commas. A later match overwrites an earlier one; a number that
// does not fit gives 0; what is not found stays 0.
RsyncStats ParseFinalStats(std::string_view text);

// The output entry made from one read block: the block without its trailing
// carriage returns and line feeds. Empty when nothing else is left, in which
// case the block is skipped.
std::string_view OutputEntry(std::string_view block);

}  // namespace tidewell::syncengine
