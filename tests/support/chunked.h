// Reading chunked transfer coding as it arrives on a raw connection.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::testing {

// The data of the chunks that arrived in full, in order, from `chunks`
// (which starts at the first chunk's size line); stops at the last chunk
// (size 0) or at one still incomplete.
std::string CompleteChunks(std::string_view chunks);

}  // namespace tidewell::testing
