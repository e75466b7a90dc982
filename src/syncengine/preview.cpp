#include "syncengine/preview.h"

#include <algorithm>
#include <utility>

#include "models/command_fields.h"
#include "syncengine/rsync_output.h"

namespace tidewell::syncengine {
namespace {

// Statuses after which a dry run's figures still hold: 23 (some files
// could not be read) and 24 (some vanished) leave the rest of the list intact.
bool FiguresHold(int exitCode) { return exitCode == 0 || exitCode == 23 || exitCode == 24; }

// Longest line kept; a longer one (a name near PATH_MAX, or hostile output)
// is read as its first kMaxLine bytes.
constexpr size_t kMaxLine = size_t{16} * 1024;

// Reads the dry run's standard output as it comes: blocks into lines, lines
// into counts.
class PreviewReader {
 public:
  void Feed(std::string_view block) {
    for (char c : block) {
      if (c == '\n' || c == '\r') {
        EndLine();
      } else if (line_.size() < kMaxLine) {
        line_ += c;
      }
    }
  }
  void Finish() { EndLine(); }

  const StatsBlock& stats() const { return stats_; }
  int64_t itemizedDeletions() const { return itemizedDeletions_; }
  int64_t changed() const { return changed_; }
  std::vector<std::string> TakeDeletions() { return std::move(deletions_); }

 private:
  void EndLine() {
    if (line_.empty()) return;
    if (!ReadStatsLine(line_, stats_)) {
      if (auto item = ReadItemizedLine(line_)) {
        if (item->Change == ItemChange::kDeleted) {
          ++itemizedDeletions_;
          if (deletions_.size() < kPreviewDeletionsKept) deletions_.emplace_back(item->Path);
        } else if (item->Change == ItemChange::kContentChanged) {
          ++changed_;
        }
      }
    }
    line_.clear();
  }

  std::string line_;
  StatsBlock stats_;
  int64_t itemizedDeletions_ = 0;
  int64_t changed_ = 0;
  std::vector<std::string> deletions_;
};

// The last non-empty line of `text`.
std::string_view LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t cut = text.find_last_of("\r\n");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// The transfer's source operand: the pair's destination for "pull".
const std::string& TransferSource(const RsyncConfig& cfg) {
  return cfg.Direction == "pull" ? cfg.Dest : cfg.Source;
}
const std::string& TransferDest(const RsyncConfig& cfg) {
  return cfg.Direction == "pull" ? cfg.Source : cfg.Dest;
}

const RunOptions& CLocale() {
  static const RunOptions options{.Environment = {"LC_ALL=C"}, .OnStdoutBlock = {}};
  return options;
}

}  // namespace

bool RunCanDelete(const RsyncConfig& cfg) {
  return cfg.Direction == "mirror" || models::FlagsMayDelete(cfg.RsyncFlags);
}

Result<PreviewCounts> RunPreview(const std::stop_token& stop, const RsyncRunner& runner,
                                 const RsyncConfig& cfg) {
  RsyncConfig dryRun = cfg;
  dryRun.RsyncFlags += " ";
  dryRun.RsyncFlags += kPreviewFlags;
  PreviewReader reader;
  RunOptions options = CLocale();
  options.OnStdoutBlock = [&reader](std::string_view block) { reader.Feed(block); };
  auto result = runner.Run(stop, dryRun, {}, options);
  if (stop.stop_requested()) return Fail(kCancelled);
  if (!result) return Fail(result.error());
  reader.Finish();
  if (!FiguresHold(result->ExitCode)) {
    std::string why = "rsync exited with code " + std::to_string(result->ExitCode);
    if (auto last = LastLine(result->Stderr); !last.empty()) why += ": " + std::string(last);
    return Fail(why);
  }
  const StatsBlock& stats = reader.stats();
  if (!stats.Files || !stats.CreatedFiles || !stats.DeletedFiles) {
    return Fail("rsync printed no statistics (counts of files, created and deleted entries)");
  }
  const int64_t files = *stats.Files;
  const int64_t created = std::min(*stats.CreatedFiles, files);
  // The root folder is in the list of files; it is in the destination
  // already unless the dry run creates it, and with it everything else.
  const int64_t kept = files - created;
  const bool rootExists = kept > 0;
  PreviewCounts counts;
  counts.SourceEntries = std::max<int64_t>(files - 1, 0);
  counts.ToDelete = std::max(*stats.DeletedFiles, reader.itemizedDeletions());
  counts.DestEntries = (rootExists ? kept - 1 : 0) + counts.ToDelete;
  counts.ToCreate = rootExists ? created : std::max<int64_t>(created - 1, 0);
  counts.ToChange = reader.changed();
  counts.FirstDeletions = reader.TakeDeletions();
  return counts;
}

Result<bool> SourceHoldsMarker(const std::stop_token& stop, const RsyncRunner& runner,
                               const RsyncConfig& cfg, std::string_view marker) {
  const std::string& source = TransferSource(cfg);
  RsyncConfig listing = cfg;
  listing.RsyncFlags = "--list-only --dry-run";
  listing.Excludes.clear();
  listing.Direction = "push";
  listing.Source = source + (source.ends_with('/') ? "" : "/") + std::string(marker);
  listing.Dest = TransferDest(cfg);
  auto result = runner.Run(stop, listing, {}, CLocale());
  if (stop.stop_requested()) return Fail(kCancelled);
  if (!result) return Fail(result.error());
  return result->ExitCode == 0;
}

std::string PreviewSummary(const PreviewCounts& counts) {
  return "preview: " + std::to_string(counts.SourceEntries) + " entries in the source, " +
         std::to_string(counts.DestEntries) + " in the destination, " +
         std::to_string(counts.ToCreate) + " to create, " + std::to_string(counts.ToDelete) +
         " to delete, " + std::to_string(counts.ToChange) + " to change";
}

}  // namespace tidewell::syncengine
