// Request targets (paths and query strings) and methods through the real
// route table and its middleware: every request gets an answer without a
// server fault, and nothing behind the sign-in gate answers with success to
// a request that carries no token.
//
// Targets that would send a Wake-on-LAN packet are skipped (the database
// holds no machine either, so none could be woken).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrontDoor door;
  FuzzedDataProvider in(data, size);
  const char* method = kMethods[in.ConsumeIntegralInRange<size_t>(0, kMethods.size() - 1)];
  const bool signedIn = in.ConsumeBool();
  const std::string target = in.ConsumeRemainingBytesAsString();
  // No Wake-on-LAN packet may leave a fuzz run, however the path spells it.
  const std::string decoded = tidewell::http::PercentDecode(target, false).value_or(target);
  if (target.find("test-wol") != std::string::npos ||
      decoded.find("test-wol") != std::string::npos) {
    return 0;
  }

  auto answer = door.Call(method, target, "", signedIn);
  FrontDoor::CheckAnswer(answer);

  const bool success = answer.status >= 200 && answer.status < 300;
  if (!signedIn && success && target.starts_with("/")) {
    auto segs = Segments(target);
    Check(segs.empty() || segs[0] != "api" || OpenEndpoint(segs));
  }
  return 0;
}
