/*
 * Decodes chunked transfer coding by copying the data of one chunk at a time and dropping that
 * chunk from the front of the view.
 */
#include "support/chunked.h"

namespace tidewell::testing {

std::string CompleteChunks(std::string_view chunks) {
  std::string body;
  for (;;) {
    const size_t crlf = chunks.find("\r\n");
    if (crlf == std::string_view::npos) break;
    const size_t size = std::stoul(std::string(chunks.substr(0, crlf)), nullptr, 16);
    // For "5\r\nhello\r\n" crlf is 1, so 1 + 2 + 5 + 2 = 10 bytes must be there, the closing CRLF
    // included.
    if (size == 0 || chunks.size() < crlf + 2 + size + 2) break;
    body.append(chunks.substr(crlf + 2, size));
    chunks.remove_prefix(crlf + 2 + size + 2);
  }
  return body;
}

}  // namespace tidewell::testing
