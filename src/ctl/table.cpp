/*
 * Lays out a text table in two passes, first measuring each column over the header and rows, then
 * padding the cells to those widths.
 */
#include "ctl/table.h"

#include <algorithm>

namespace tidewell::ctl {

std::string RenderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(header.size(), 0);
  auto measure = [&widths](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  };
  measure(header);
  for (const auto& row : rows) measure(row);

  std::string out;
  auto emit = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < widths.size(); ++i) {
      std::string cell = i < row.size() ? row[i] : "";
      // The last column is not padded. With a width of 2, the cell "7" becomes "7" and three
      // blanks.
      if (i + 1 < widths.size()) cell.resize(widths[i] + 2, ' ');
      line += cell;
    }
    // For an all-blank line the search gives npos, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  };
  emit(header);
  for (const auto& row : rows) emit(row);
  return out;
}

}  // namespace tidewell::ctl
