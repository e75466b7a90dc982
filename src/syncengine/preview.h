// The preview of a run that can delete: the same transfer once more as a
// dry run (--dry-run --itemize-changes --stats, C locale, plain numbers),
// through the same runner, so with the same key, known hosts and port, read
// into counts. The real run's command line is not touched.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "syncengine/rsync_runner.h"

namespace tidewell::syncengine {

// How many of the entries the preview would delete it keeps by name.
inline constexpr size_t kPreviewDeletionsKept = 100;

// The arguments the preview adds after the pair's flags.
inline constexpr std::string_view kPreviewFlags =
    "--dry-run --itemize-changes --stats --no-human-readable";

// What the dry run says the real run would do. Entries are counted below
// the root folder of the transfer, which itself is not an entry.
struct PreviewCounts {
  int64_t SourceEntries = 0;
  // The entries now in the destination that the transfer reaches: those it
  // keeps or changes and those it would delete (excluded ones are not seen).
  int64_t DestEntries = 0;
  int64_t ToCreate = 0;
  int64_t ToDelete = 0;
  // Files that exist in the destination and whose content would be sent.
  int64_t ToChange = 0;
  // The first kPreviewDeletionsKept names of entries that would go, as
  // rsync printed them.
  std::vector<std::string> FirstDeletions;
};

// Whether a run of `cfg` can delete: direction "mirror", or flags holding a
// deleting option (models::FlagsMayDelete).
bool RunCanDelete(const RsyncConfig& cfg);

// Runs the preview of `cfg` with `runner`. Errors: kCancelled when `stop`
// fired; otherwise why the preview gave no figures: rsync could not be
// started, it ended with a status other than 0, 23 or 24 (with the last line
// of its standard error), or its output lacked the counts of files, created
// and deleted entries.
Result<PreviewCounts> RunPreview(const std::stop_token& stop, const RsyncRunner& runner,
                                 const RsyncConfig& cfg);

// Whether the file `marker` is in the root folder of the transfer's source,
// asked of rsync (--list-only --dry-run on that one path), so it works for a
// source on a machine as well. Errors: kCancelled, or rsync not started.
// Any failure of the listing counts as a missing marker.
Result<bool> SourceHoldsMarker(const std::stop_token& stop, const RsyncRunner& runner,
                               const RsyncConfig& cfg, std::string_view marker);

// "preview: 20 entries in the source, 20 in the destination, 0 to create,
// 20 to delete, 0 to change"
std::string PreviewSummary(const PreviewCounts& counts);

}  // namespace tidewell::syncengine
