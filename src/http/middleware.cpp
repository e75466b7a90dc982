/*
 * Builds the middleware wrapped around a request, and the text of the request log. Each one is a
 * coroutine around co_await next(ex): RequestID and RealIP fill in the request before it, while
 * RequestLogger and Recoverer act once it has ended or thrown. The logger queues its line and then
 * rethrows a fault; Recoverer ends a fault by answering 500, so inside the logger it lets the line
 * show that status. Requests share the id counter, the id prefix and the logger's writer.
 */
#include "http/middleware.h"

#include <arpa/inet.h>
#include <execinfo.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>

#include "common/base64.h"
#include "common/line_writer.h"
#include "common/log.h"
#include "http/internal.h"
#include "http/wire.h"

namespace tidewell::http {
namespace {

// Twelve random bytes encode to 16 base64 characters without padding. Dropping "+" and "/" may
// leave fewer than ten, in which case a new set is drawn.
std::string MakePrefix() {
  char host[256] = {};
  std::string name;
  // The last byte of the zeroed buffer is held back, so a truncated name is still terminated.
  if (gethostname(host, sizeof host - 1) == 0) name = host;
  if (name.empty()) name = "localhost";
  std::string random;
  while (random.size() < 10) {
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      // A short read is continued, and a failed call, such as one interrupted by a signal, is
      // tried again.
      if (n > 0) got += static_cast<size_t>(n);
    }
    random = base64::Encode(bytes, base64::Alphabet::kStandard);
    std::erase(random, '+');
    std::erase(random, '/');
  }
  return name + "/" + random.substr(0, 10);
}

std::atomic<uint64_t> gRequestCounter{0};

bool ParsesAsIP(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Go's fmtFrac: the fraction v % 10^prec as ".ddd" without trailing zeros.
std::string Fraction(uint64_t& v, int prec) {
  // Digits come lowest first, so each goes to the front, and zeros are skipped until a nonzero
  // digit appears. `v` is left as the whole part: 1050000 with prec 6 gives ".05" and leaves 1.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kCyan = "\033[36m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kBrightRed = "\033[31;1m";
constexpr std::string_view kBrightGreen = "\033[32;1m";
constexpr std::string_view kBrightYellow = "\033[33;1m";
constexpr std::string_view kBrightBlue = "\033[34;1m";
constexpr std::string_view kBrightMagenta = "\033[35;1m";
constexpr std::string_view kBrightCyan = "\033[36;1m";

// Appends `parts`, in the colour `code` when `color`.
void Colored(std::string& out, bool color, std::string_view code,
             std::initializer_list<std::string_view> parts) {
  if (color) out += code;
  for (std::string_view part : parts) out += part;
  if (color) out += kReset;
}

// The local date and time that starts a log line ("2026/07/08 21:42:28 "),
// made once a second on each thread: localtime_r takes a lock that every
// io thread would otherwise contend for on every request.
std::string_view LocalPrefix() {
  thread_local SecondText prefix("%Y/%m/%d %H:%M:%S ", SecondText::Zone::kLocal);
  return prefix.Now();
}

// What one request-log line may take of each client-chosen field: a client
// must not be able to write kilobytes of log per request.
constexpr size_t kMaxLoggedId = 128;
constexpr size_t kMaxLoggedMethod = 32;
constexpr size_t kMaxLoggedHost = 256;
constexpr size_t kMaxLoggedUri = 1024;

// `text` cut to `max` bytes, with "..." marking the cut; a cut text is made
// in `cut`, a short one is given as it is.
std::string_view Bounded(std::string_view text, size_t max, std::string& cut) {
  // The result may point into `cut`, which must outlive it. The dots come on top of `max`: a
  // 2000-byte text with max 1024 gives 1027 bytes.
  if (text.size() <= max) return text;
  cut.assign(text.substr(0, max)).append("...");
  return cut;
}

// FormatLogLine appended to `out`, without a temporary string per field.
void AppendLogLine(std::string& out, const LogLineFields& f, bool color) {
  Colored(out, color, kYellow, {"[", f.requestId, "] "});
  Colored(out, color, kCyan, {"\""});
  Colored(out, color, kBrightMagenta, {f.method, " "});
  Colored(out, color, kCyan, {f.scheme, "://", f.host, f.uri, " ", f.proto, "\" "});
  out += "from ";
  out += f.remoteAddr;
  out += " - ";
  // The first bound above the status decides: 404 is not below 400 but is below 500, so it is
  // bright yellow.
  std::string_view statusColor = f.status < 200   ? kBrightBlue
                                 : f.status < 300 ? kBrightGreen
                                 : f.status < 400 ? kBrightCyan
                                 : f.status < 500 ? kBrightYellow
                                                  : kBrightRed;
  char status[16];
  std::snprintf(status, sizeof status, "%03d", f.status);
  Colored(out, color, statusColor, {status});
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, " %lluB", static_cast<unsigned long long>(f.bytes));
  Colored(out, color, kBrightBlue, {bytes});
  out += " in ";
  std::string_view timeColor = f.elapsed < std::chrono::milliseconds(500) ? kGreen
                               : f.elapsed < std::chrono::seconds(5)      ? kYellow
                                                                          : kRed;
  // The temporary string lives until the end of this statement, so the view of it in the list
  // stays valid during the call.
  Colored(out, color, timeColor, {FormatDuration(f.elapsed)});
}

// The function object is kept in the shared MiddlewareImpl. A coroutine lambda reaches its
// captures through that object, so it has to outlive any call still suspended.
Middleware Wrap(std::function<Task<void>(Exchange&, const Next&)> fn) {
  auto mw = std::make_shared<MiddlewareImpl>();
  mw->wrap = std::move(fn);
  return mw;
}

}  // namespace

// Made once, on first use, so that ids differ within a process only by their counter.
const std::string& RequestIDPrefix() {
  static const std::string prefix = MakePrefix();
  return prefix;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t count = d.count();
  bool negative = count < 0;
  // Negating the smallest int64_t would overflow, so one is added before the negation and again
  // after it, unsigned: -5 gives 4, then 5.
  uint64_t u = negative ? static_cast<uint64_t>(-(count + 1)) + 1 : static_cast<uint64_t>(count);
  std::string out;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1'000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    // Fraction also divides `u` down to the whole part, so it must run before to_string(u):
    // 1234000 gives ".234" and leaves 1, hence "1.234ms".
    std::string frac = Fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // Seconds, minutes and hours are put in front in turn: 123 s gives "3s", then "2m3s". Once a
    // larger unit appears the smaller ones stay, so an hour is "1h0m0s"; hours are not split into
    // days.
    std::string frac = Fraction(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string FormatLogLine(const LogLineFields& f, bool color) {
  std::string out;
  out.reserve(160);
  AppendLogLine(out, f, color);
  return out;
}

Middleware RequestID() {
  return Wrap([](Exchange& ex, const Next& next) -> Task<void> {
    // An empty header counts as absent. A given id is stored at full length; only the log line
    // shortens it.
    if (auto id = ex.req.headers.Get("X-Request-Id"); id && !id->empty()) {
      ex.req.requestId = std::string(*id);
    } else {
      char counter[32];
      // fetch_add gives the old value, so the first id ends in "-000001". Six digits is a minimum
      // width, and later numbers grow longer.
      std::snprintf(counter, sizeof counter, "-%06llu",
                    static_cast<unsigned long long>(gRequestCounter.fetch_add(1)) + 1);
      ex.req.requestId = RequestIDPrefix() + counter;
    }
    co_await next(ex);
  });
}

Middleware RealIP() {
  return Wrap([](Exchange& ex, const Next& next) -> Task<void> {
    std::string ip;
    const Headers& h = ex.req.headers;
    // The first non-empty header decides alone: if its text is no address, the later ones are not
    // tried and remoteAddr stays as it was.
    if (auto v = h.Value("True-Client-IP"); !v.empty()) {
      ip = v;
    } else if (auto v2 = h.Value("X-Real-IP"); !v2.empty()) {
      ip = v2;
    } else if (auto v3 = h.Value("X-Forwarded-For"); !v3.empty()) {
      ip = v3.substr(0, v3.find(','));
    }
    if (!ip.empty() && ParsesAsIP(ip)) ex.req.remoteAddr = ip;
    co_await next(ex);
  });
}

Middleware RequestLogger(int fd, size_t bufferBytes) {
  // Asked once, when the middleware is made, not per request.
  bool color = isatty(fd) == 1;
  auto writer = std::make_shared<LineWriter>(fd, bufferBytes, [](uint64_t dropped) {
    return "request log: " + std::to_string(dropped) + " lines dropped\n";
  });
  return Wrap([color, writer](Exchange& ex, const Next& next) -> Task<void> {
    auto start = std::chrono::steady_clock::now();
    // Held back so that a request that failed still gets its line; rethrown at the end.
    std::exception_ptr fault;
    try {
      co_await next(ex);
    } catch (...) {
      fault = std::current_exception();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    LogLineFields f;
    // These back the views in `f` and must live until the line is built.
    std::string cutId, cutMethod, cutHost, cutUri;
    f.requestId = Bounded(ex.req.requestId, kMaxLoggedId, cutId);
    f.method = Bounded(ex.req.method, kMaxLoggedMethod, cutMethod);
    f.scheme = ex.req.tls ? "https" : "http";
    f.host = Bounded(ex.req.host, kMaxLoggedHost, cutHost);
    f.uri = Bounded(ex.req.target, kMaxLoggedUri, cutUri);
    f.proto = ex.req.proto;
    f.remoteAddr = ex.req.remoteAddr;
    // A status of 0, meaning none was set, is logged as 200.
    f.status = ex.res.status() != 0 ? ex.res.status() : 200;
    f.bytes = ex.res.bytesWritten();
    f.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    // The whole line is made in one string, sized for the usual line.
    std::string line;
    line.reserve(192 + f.host.size() + f.uri.size());
    line += LocalPrefix();
    AppendLogLine(line, f, color);
    line += '\n';
    writer->Push(std::move(line));
    if (fault) std::rethrow_exception(fault);
  });
}

Middleware Recoverer() {
  return Wrap([](Exchange& ex, const Next& next) -> Task<void> {
    std::string error, stack;
    bool faulted = false;
    try {
      co_await next(ex);
    } catch (const HandlerFault& f) {
      // Caught ahead of the general case because it carries the stack from where the handler's
      // exception was caught; by now the frames below are unwound.
      faulted = true;
      error = f.what();
      stack = f.stack();
    } catch (...) {
      faulted = true;
      error = CurrentExceptionText();
      // Shows the stack at this catch, not at the throw.
      stack = CurrentStack();
    }
    if (!faulted) co_return;
    log::Error(
        "panic recovered",
        {{"error", error}, {"stack", stack}, {"method", ex.req.method}, {"path", ex.req.path}});
    ex.res.headers().Set("Content-Type", "application/json");
    ex.res.WriteHeader(500);
    ex.res.Write("{\"error\":\"internal server error\"}\n");
  });
}

std::string CurrentStack() {
  // Frames as "binary(symbol+offset) [address]": module-relative offsets that
  // addr2line can resolve later, and names where the symbol is exported.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // backtrace_symbols returns a single allocation holding both pointers and strings, so one free
  // releases it. If it gives null, each frame becomes "?".
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names.get()[i] : "?";
    out += '\n';
  }
  return out;
}

std::string CurrentExceptionText() {
  try {
    // Rethrows to find the exception's type. With no exception being handled this would terminate
    // the process.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tidewell::http
