/*
 * Turns a request path into a file of the embedded tree and writes it whole or as one byte range.
 * The handler cleans the path, looks it up and answers 404 itself when nothing is found. Otherwise
 * the content step picks the type, parses a Range header if there is one and chooses between 200,
 * 206 and 416. Headers are set before the status is written, and refusals go through one helper
 * that also removes the caching header an outer handler may have set.
 */
#include "webui/file_server.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"

namespace tidewell::webui {
namespace {

// The content type for a file name by its extension, or "" when unknown.
std::string_view ContentTypeByExtension(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // The directory part is cut off first, so a dot in a folder name is not taken for an extension:
  // "v1.2/readme" leaves "readme", which has none.
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = base.substr(dot);
  for (const auto& e : kTypes) {
    // Only the request's side is folded to lower case, so ".JS" finds ".js"; entries added to the
    // table must be written in lower case.
    if (e.ext.size() == ext.size() &&
        std::equal(ext.begin(), ext.end(), e.ext.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return e.type;
    }
  }
  return {};
}

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeError { kNone, kInvalid, kNoOverlap };

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts plain decimal digits only. "12a" is refused because from_chars stops before the end, and
// a number too large for 64 bits because it reports an error.
std::optional<uint64_t> ParseUint(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The ranges of a Range header against a body of `size` bytes.
RangeError ParseRange(std::string_view header, uint64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeError::kInvalid;
  header.remove_prefix(kPrefix.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = header.find(',');
    std::string_view spec = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // Empty items are skipped, so "bytes=0-1,,5-6" yields two ranges.
    if (!spec.empty()) {
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view first = Trim(spec.substr(0, dash));
      std::string_view last = Trim(spec.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {  // suffix: the last N bytes
        auto n = ParseUint(last);
        if (!n) return RangeError::kInvalid;
        // Asking for more than the body holds gives all of it: with 10 bytes, "-3" becomes start
        // 7, length 3, and "-20" becomes start 0, length 10.
        uint64_t len = std::min(*n, size);
        r.start = size - len;
        r.length = len;
        if (len == 0) {
          noOverlap = true;
        } else {
          out.push_back(r);
        }
      } else {
        auto start = ParseUint(first);
        if (!start) return RangeError::kInvalid;
        if (*start >= size) {
          noOverlap = true;
        } else {
          // An empty body never gets here, since every start is then past the end, so size - 1
          // cannot wrap. With 10 bytes, "2-5" has length 4, and both "2-" and "2-99" have length
          // 8.
          uint64_t end = size - 1;
          if (!last.empty()) {
            auto e = ParseUint(last);
            if (!e || *start > *e) return RangeError::kInvalid;
            end = std::min(*e, size - 1);
          }
          r.start = *start;
          r.length = end - *start + 1;
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
  }
  // One usable range is enough: for 10 bytes, "bytes=50-,0-1" keeps 0-1 and drops the other
  // without an error.
  if (out.empty() && noOverlap) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

// ServeSPA marks the answer as cacheable for a year before it calls the file server; without this
// removal a 404 or 416 would carry that header too.
void ServeError(http::Response& res, std::string_view text, int status) {
  res.headers().Del("Cache-Control");
  http::PlainError(res, text, status);
}

void ServeContent(http::Request& req, http::Response& res, std::string_view name,
                  std::string_view data) {
  // A type that is already set wins over the extension, and an unknown extension sets none here.
  if (!res.headers().Has("Content-Type")) {
    auto type = ContentTypeByExtension(name);
    if (!type.empty()) res.headers().Set("Content-Type", type);
  }
  res.headers().Set("Accept-Ranges", "bytes");
  uint64_t size = data.size();
  auto range = req.headers.Get("Range");
  // Without validators an If-Range can never match: send the whole file.
  if (range && !req.headers.Has("If-Range") && (req.method == "GET" || req.method == "HEAD")) {
    std::vector<ByteRange> ranges;
    switch (ParseRange(*range, size, ranges)) {
      case RangeError::kInvalid:
        ServeError(res, "invalid range", 416);
        return;
      case RangeError::kNoOverlap:
        res.headers().Set("Content-Range", "bytes */" + std::to_string(size));
        ServeError(res, "invalid range: failed to overlap", 416);
        return;
      case RangeError::kNone:
        break;
    }
    // No range at all ("bytes=") and several ranges both fall through to the full 200 answer
    // below.
    if (ranges.size() == 1) {
      const auto& r = ranges.front();
      res.headers().Set("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                             std::to_string(r.start + r.length - 1) + "/" +
                                             std::to_string(size));
      res.WriteHeader(206);
      res.WriteStatic(data.substr(r.start, r.length));
      return;
    }
  }
  res.WriteHeader(200);
  res.WriteStatic(data);
}

}  // namespace

http::Handler FileServer(const FileTree& tree) {
  return [&tree](http::Request& req, http::Response& res) {
    // The leading slash makes the path absolute before cleaning, so ".." stops at the root. It is
    // then dropped because tree names have none: "/assets/../index.html" becomes "index.html", and
    // "/" becomes the empty name.
    std::string name = os::CleanPath("/" + req.path).substr(1);
    auto data = tree.Open(name);
    if (!data) {
      ServeError(res, "404 page not found", 404);
      return;
    }
    ServeContent(req, res, name, *data);
  };
}

}  // namespace tidewell::webui
