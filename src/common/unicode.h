// White space as Unicode defines it (the White_Space property): the ASCII
// controls \t \n \v \f \r, the blank, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, the last ones
// in UTF-8. Bytes that are not well-formed UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace tidewell::unicode {

// The length in bytes of the white-space character that `text` starts
// with, or 0 when it starts with none (or is empty).
size_t WhiteSpaceAtStart(std::string_view text);

// The length in bytes of the white-space character that `text` ends with,
// or 0.
size_t WhiteSpaceAtEnd(std::string_view text);

// `text` without the white space at either end.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace tidewell::unicode
