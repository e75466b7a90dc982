/*
 * Builds the text of HTTP answers and decides small questions about requests and peers.
 * ResponseHead joins most of the helpers: it copies the handler's fields, then adds type, date,
 * framing and connection fields where they are due. PlainAnswer and RedirectAnswer bypass it and
 * write complete answers themselves. The functions keep no state between calls, apart from the
 * date text that HttpDate caches for each thread.
 */
#include "http/wire.h"

#include <boost/asio/ip/address_v4.hpp>
#include <ctime>
#include <variant>

#include "http/headers.h"

namespace tidewell::http {
namespace {

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out because they occur in
// text. Bytes from 0x80 up also pass, so UTF-8 does not count as binary.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A CR or LF would end the line and let the rest pass as another header field. Each becomes one
// space, so "a\r\nb" turns into "a", two spaces and "b".
void AppendHeaderValue(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

std::string_view SecondText::Now() {
  std::time_t now = std::time(nullptr);
  // second_ starts at -1, so the first call formats. Testing for a difference rather than a later
  // time also renews the text when the clock is set back.
  if (now != second_) {
    std::tm tm{};
    if (zone_ == Zone::kLocal) {
      localtime_r(&now, &tm);
    } else {
      gmtime_r(&now, &tm);
    }
    // strftime returns 0 when the text does not fit into the 64 bytes, and the result is then an
    // empty view.
    length_ = std::strftime(text_.data(), text_.size(), format_, &tm);
    second_ = now;
  }
  return {text_.data(), length_};
}

std::string_view HttpDate() {
  // Made once a second on each thread rather than for every answer.
  thread_local SecondText date("%a, %d %b %Y %H:%M:%S GMT", SecondText::Zone::kUtc);
  return date.Now();
}

std::string_view SniffContentType(std::string_view data) {
  data = data.substr(0, 512);
  size_t ws = data.find_first_not_of("\t\n\x0c\r ");
  // Leading blanks are skipped for the HTML and XML tests only; the PDF signature must stand at
  // the very first byte.
  std::string_view text = ws == std::string_view::npos ? std::string_view() : data.substr(ws);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (auto sig : kHtml) {
    // A space or '>' must follow the tag, so "<a>" matches "<A" but "<abbr>" does not. A tag at
    // the very end of the sample does not match either.
    if (StartsWithIgnoreCase(text, sig) && text.size() > sig.size() &&
        (text[sig.size()] == ' ' || text[sig.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  for (unsigned char c : data) {
    if (IsBinaryByte(c)) return "application/octet-stream";
  }
  // Empty data contains no binary byte and also ends here.
  return "text/plain; charset=utf-8";
}

bool BodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

std::string FormatRemote(const boost::asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

bool RequestLineTooLong(std::string_view data) {
  const size_t eol = data.find("\r\n");
  // Without a line end everything received counts: 8,193 bytes with no CRLF are too long, while a
  // line of exactly 8,192 followed by CRLF passes.
  return (eol == std::string_view::npos ? data.size() : eol) > kMaxRequestLine;
}

std::string ClientKey(const boost::asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  // Same rewriting as in FormatRemote, so one IPv4 client has one key whichever form its address
  // arrives in.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.to_string();
}

uint64_t BodyLength(const std::vector<BodyPiece>& pieces) {
  uint64_t total = 0;
  for (const auto& p : pieces) {
    // A piece holds one alternative at a time, so at most one of these three tests adds to the
    // total. A file counts by the length of its range.
    if (auto* s = std::get_if<std::string>(&p)) total += s->size();
    if (auto* v = std::get_if<std::string_view>(&p)) total += v->size();
    if (auto* f = std::get_if<FileRange>(&p)) total += f->length;
  }
  return total;
}

std::string ResponseHead(int status, Response& res, std::optional<uint64_t> length, bool chunked,
                         bool http11, bool& keepAlive) {
  std::string head;
  head.reserve(256);
  head += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(status);
  head += ' ';
  auto text = StatusText(status);
  // A status without a text of its own still gets a reason: 599 would read "599 status code 599".
  head += text.empty() ? "status code " + std::to_string(status) : std::string(text);
  head += "\r\n";
  bool hasType = false, hasDate = false, hasConnection = false;
  for (const auto& f : res.headers()) {
    // The handler's framing fields are dropped, since a second or different length would
    // contradict what is written below.
    if (EqualsIgnoreCase(f.name, "Content-Length") ||
        EqualsIgnoreCase(f.name, "Transfer-Encoding")) {
      continue;
    }
    if (EqualsIgnoreCase(f.name, "Content-Type")) hasType = true;
    if (EqualsIgnoreCase(f.name, "Date")) hasDate = true;
    if (EqualsIgnoreCase(f.name, "Connection")) {
      hasConnection = true;
      // Must be settled before the Connection field is chosen below; the caller sees the change
      // through the reference.
      if (EqualsIgnoreCase(f.value, "close")) keepAlive = false;
    }
    AppendHeaderValue(head, f.name);
    head += ": ";
    AppendHeaderValue(head, f.value);
    head += "\r\n";
  }
  bool bodyAllowed = BodyAllowed(status);
  if (!hasType && bodyAllowed && !res.pending().empty()) {
    const auto& first = res.pending().front();
    std::string_view sample;
    // When the first piece is a file range the sample stays empty, which sniffs as plain text.
    if (auto* s = std::get_if<std::string>(&first)) sample = *s;
    if (auto* v = std::get_if<std::string_view>(&first)) sample = *v;
    head += "Content-Type: ";
    head += SniffContentType(sample);
    head += "\r\n";
  }
  if (!hasDate) {
    head += "Date: ";
    head += HttpDate();
    head += "\r\n";
  }
  // Chunked coding wins over a known length, so the two fields never appear together.
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (length && bodyAllowed) {
    head += "Content-Length: ";
    head += std::to_string(*length);
    head += "\r\n";
  }
  // HTTP/1.1 connections persist by default and HTTP/1.0 ones do not, so staying open needs a
  // field only for 1.0 and closing is stated for both.
  if (!hasConnection) {
    if (!keepAlive) {
      head += "Connection: close\r\n";
    } else if (!http11) {
      head += "Connection: keep-alive\r\n";
    }
  }
  head += "\r\n";
  return head;
}

// There is no Content-Length: the client finds the end of the body by the close, so the caller
// must close after sending.
std::string PlainAnswer(int status, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
         std::string(text);
}

bool StartsTlsHandshake(boost::asio::const_buffer firstBytes) {
  constexpr unsigned char kHandshakeRecord = 0x16;
  // The size test guards the read of the first byte. One byte is enough, as a plain request starts
  // with a method letter such as 'G' (0x47).
  return firstBytes.size() > 0 &&
         *static_cast<const unsigned char*>(firstBytes.data()) == kHandshakeRecord;
}

bool IsClientPath(std::string_view rawPath) {
  // The slash in "/api/" keeps a path such as "/apiary" on the client's side, and "/health" must
  // match whole.
  return !(rawPath == "/api" || rawPath.starts_with("/api/") || rawPath == "/health");
}

bool IsPlainAuthority(std::string_view host) {
  constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";
  // Checks length and characters, not their arrangement. Slashes, '@', blanks and line ends are
  // refused because they are not in the list.
  return !host.empty() && host.size() <= 255 &&
         host.find_first_not_of(kAllowed) == std::string_view::npos;
}

// The location goes in unfiltered, unlike in ResponseHead, so it must not contain CR or LF.
std::string RedirectAnswer(std::string_view location) {
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
         "301 Moved Permanently: this port speaks HTTPS\n";
}

}  // namespace tidewell::http
