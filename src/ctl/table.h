// Plain-text tables for the human-readable output of the commands.
#pragma once

#include <string>
#include <vector>

namespace tidewell::ctl {

// The header and the rows, each column padded to its widest cell and
// separated by two blanks; trailing blanks are dropped. Widths count bytes,
// so names with multi-byte characters may shift their row a little.
std::string RenderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

}  // namespace tidewell::ctl
