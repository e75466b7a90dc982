// Request targets (paths and query strings), methods and the header fields
// the front door reads (cookies with forged tokens, Content-Type, Origin,
// Sec-Fetch-Site, proxy and request-id fields) through the real route table
// and its middleware: every request gets an answer without a server fault,
// and nothing behind the sign-in gate answers with success to a request
// that carries no valid token, whatever token it forges.
//
// Targets that would send a Wake-on-LAN packet are skipped (the database
// holds no machine either, so none could be woken).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>
#include <vector>

#include "front_door.h"

using tidewell::fuzz::Check;
using tidewell::fuzz::FrontDoor;

namespace {

constexpr std::array<const char*, 10> kMethods = {"GET",    "HEAD",    "POST",  "PUT",     "PATCH",
                                                  "DELETE", "OPTIONS", "TRACE", "CONNECT", "BREW"};

// The decoded segments of a path ("/api/x%2Fy" gives {"api", "x/y"}), or
// nothing when an escape is broken.
std::vector<std::string> Segments(std::string_view target) {
  target = target.substr(0, target.find('?'));
  auto segs = tidewell::http::SplitPath(target);
  return segs ? *segs : std::vector<std::string>{};
}

// The endpoints under /api that answer without a token.
bool OpenEndpoint(const std::vector<std::string>& segs) {
  return segs.size() == 3 && segs[1] == "auth" && (segs[2] == "login" || segs[2] == "logout");
}

constexpr std::array<const char*, 8> kFields = {
    "Cookie",           "Content-Type",    "Origin",       "Sec-Fetch-Site",
    "X-Forwarded-Host", "X-Forwarded-For", "X-Request-Id", "Expect"};

// A cookie carrying a token of three fuzzed segments, most often the shape
// of a real one ("<header>.<payload>.<signature>").
std::string ForgedTokenCookie(FuzzedDataProvider& in) {
  std::string token;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) token += '.';
    token += in.ConsumeRandomLengthString(256);
  }
  return "tw_token=" + token;
}

std::vector<tidewell::http::HeaderField> Fields(FuzzedDataProvider& in) {
  std::vector<tidewell::http::HeaderField> fields;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < count; ++i) {
    std::string name = kFields[in.ConsumeIntegralInRange<size_t>(0, kFields.size() - 1)];
    std::string value = name == "Cookie" && in.ConsumeBool() ? ForgedTokenCookie(in)
                                                             : in.ConsumeRandomLengthString(128);
    fields.push_back({std::move(name), std::move(value)});
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrontDoor door;
  FuzzedDataProvider in(data, size);
  const char* method = kMethods[in.ConsumeIntegralInRange<size_t>(0, kMethods.size() - 1)];
  const bool signedIn = in.ConsumeBool();
  const auto fields = Fields(in);
  const std::string target = in.ConsumeRemainingBytesAsString();
  // No Wake-on-LAN packet may leave a fuzz run, however the path spells it.
  const std::string decoded = tidewell::http::PercentDecode(target, false).value_or(target);
  if (target.find("test-wol") != std::string::npos ||
      decoded.find("test-wol") != std::string::npos) {
    return 0;
  }

  auto answer = door.Call(method, target, "", signedIn, fields);
  FrontDoor::CheckAnswer(answer);

  const bool success = answer.status >= 200 && answer.status < 300;
  if (!signedIn && success && target.starts_with("/")) {
    auto segs = Segments(target);
    Check(segs.empty() || segs[0] != "api" || OpenEndpoint(segs));
  }
  return 0;
}
