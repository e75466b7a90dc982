// The readers of rsync output against the table of real outputs in
// tests/data/rsync_output_cases.json, which the client's tests share.
#include "syncengine/rsync_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tidewell::syncengine {
namespace {

using nlohmann::json;

json LoadCases() {
  std::ifstream in(TIDEWELL_RSYNC_OUTPUT_CASES);
  EXPECT_TRUE(in) << "cannot read " << TIDEWELL_RSYNC_OUTPUT_CASES;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

const json& Cases() {
  static const json cases = LoadCases();
  return cases;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The member `key` of `want` as an optional count; absent means the output
// does not state the figure.
std::optional<int64_t> Wanted(const json& want, const char* key) {
  if (!want.contains(key)) return std::nullopt;
  return want.at(key).get<int64_t>();
}

TEST(RsyncOutputTest, CountForms) {
  for (const json& c : Cases().at("counts")) {
    const std::string text = c.at("text");
    std::optional<int64_t> want;
    if (!c.at("value").is_null()) want = c.at("value").get<int64_t>();
    EXPECT_EQ(ReadCount(text), want) << "\"" << text << "\"";
  }
}

TEST(RsyncOutputTest, StatsBlock) {
  for (const json& c : Cases().at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    StatsBlock got;
    const std::string output = c.at("output");
    for (std::string_view line : Lines(output)) {
      ReadStatsLine(line, got);
    }
    const json& want = c.at("expected").at("stats");
    const StatsBlock expected{
        .Files = Wanted(want, "files"),
        .RegularFiles = Wanted(want, "regular_files"),
        .Directories = Wanted(want, "directories"),
        .Links = Wanted(want, "links"),
        .CreatedFiles = Wanted(want, "created_files"),
        .DeletedFiles = Wanted(want, "deleted_files"),
        .RegularFilesTransferred = Wanted(want, "regular_files_transferred"),
        .TotalFileSize = Wanted(want, "total_file_size"),
        .TotalTransferredFileSize = Wanted(want, "total_transferred_file_size"),
        .LiteralData = Wanted(want, "literal_data"),
        .TotalBytesSent = Wanted(want, "total_bytes_sent"),
        .TotalBytesReceived = Wanted(want, "total_bytes_received"),
    };
    EXPECT_EQ(got.Files, expected.Files);
    EXPECT_EQ(got.RegularFiles, expected.RegularFiles);
    EXPECT_EQ(got.Directories, expected.Directories);
    EXPECT_EQ(got.Links, expected.Links);
    EXPECT_EQ(got.CreatedFiles, expected.CreatedFiles);
    EXPECT_EQ(got.DeletedFiles, expected.DeletedFiles);
    EXPECT_EQ(got.RegularFilesTransferred, expected.RegularFilesTransferred);
    EXPECT_EQ(got.TotalFileSize, expected.TotalFileSize);
    EXPECT_EQ(got.TotalTransferredFileSize, expected.TotalTransferredFileSize);
    EXPECT_EQ(got.LiteralData, expected.LiteralData);
    EXPECT_EQ(got.TotalBytesSent, expected.TotalBytesSent);
    EXPECT_EQ(got.TotalBytesReceived, expected.TotalBytesReceived);
  }
}

TEST(RsyncOutputTest, SummaryLines) {
  for (const json& c : Cases().at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    SummaryFigures got;
    const std::string output = c.at("output");
    for (std::string_view line : Lines(output)) {
      ReadSummaryLine(line, got);
    }
    const json& want = c.at("expected").at("summary");
    EXPECT_EQ(got.SentBytes, Wanted(want, "sent_bytes"));
    EXPECT_EQ(got.ReceivedBytes, Wanted(want, "received_bytes"));
    EXPECT_EQ(got.TotalSize, Wanted(want, "total_size"));
    if (want.contains("speedup")) {
      ASSERT_TRUE(got.Speedup.has_value());
      EXPECT_DOUBLE_EQ(*got.Speedup, want.at("speedup").get<double>());
    } else {
      EXPECT_FALSE(got.Speedup.has_value());
    }
  }
}

TEST(RsyncOutputTest, ItemizedLines) {
  for (const json& c : Cases().at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    int created = 0, deleted = 0, changed = 0, other = 0;
    std::vector<std::string> deletedPaths;
    const std::string output = c.at("output");
    for (std::string_view line : Lines(output)) {
      auto item = ReadItemizedLine(line);
      if (!item) continue;
      switch (item->Change) {
        case ItemChange::kCreated:
          ++created;
          break;
        case ItemChange::kDeleted:
          ++deleted;
          deletedPaths.emplace_back(item->Path);
          break;
        case ItemChange::kContentChanged:
          ++changed;
          break;
        case ItemChange::kOther:
          ++other;
          break;
      }
    }
    const json& want = c.at("expected").at("items");
    EXPECT_EQ(created, want.at("created").get<int>());
    EXPECT_EQ(deleted, want.at("deleted").get<int>());
    EXPECT_EQ(changed, want.at("content_changed").get<int>());
    EXPECT_EQ(other, want.at("other").get<int>());
    EXPECT_EQ(deletedPaths, want.at("deleted_paths").get<std::vector<std::string>>());
  }
}

// Lines the table's outputs do not hold: types and names an itemized line
// can carry, and text that merely looks like one.
TEST(RsyncOutputTest, ItemizedLineForms) {
  struct Case {
    std::string line;
    std::optional<ItemChange> change;
    char type;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"cL+++++++++ link -> f1", ItemChange::kCreated, 'L', "link -> f1"},
      {"<f.st...... sent.txt", ItemChange::kContentChanged, 'f', "sent.txt"},
      {".f...p..... mode only", ItemChange::kOther, 'f', "mode only"},
      {"hf+++++++++ hard", ItemChange::kCreated, 'f', "hard"},
      {"*deleting   dir/with  two blanks", ItemChange::kDeleted, '\0', "dir/with  two blanks"},
      {"*deleting   crlf\r", ItemChange::kDeleted, '\0', "crlf"},
      {"sending incremental file list", std::nullopt, '\0', ""},
      {"created directory d2", std::nullopt, '\0', ""},
      {">x+++++++++ bad type", std::nullopt, '\0', ""},
      {">f+++++++++", std::nullopt, '\0', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto item = ReadItemizedLine(c.line);
    ASSERT_EQ(item.has_value(), c.change.has_value());
    if (!item) continue;
    EXPECT_EQ(item->Change, *c.change);
    EXPECT_EQ(item->Type, c.type);
    EXPECT_EQ(item->Path, c.path);
  }
}

// A figure in a form that is not a count stays absent rather than read wrong.
TEST(RsyncOutputTest, HumanUnitsAreNotCounts) {
  StatsBlock stats;
  EXPECT_TRUE(ReadStatsLine("Number of deleted files: 12", stats));
  EXPECT_FALSE(ReadStatsLine("Number of deleted files: 1.20K", stats));
  EXPECT_EQ(stats.DeletedFiles, 12);
  EXPECT_FALSE(ReadStatsLine("Total file size: 15.00K bytes", stats));
  EXPECT_FALSE(stats.TotalFileSize.has_value());
}

}  // namespace
}  // namespace tidewell::syncengine
