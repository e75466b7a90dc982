// MAC addresses: the parser accepts exactly the texts a regular expression
// states the rule with, the endpoints' field check agrees with it, an
// accepted address prints back as the text it came from, and a refused one
// is named in the error in its normalised form.
#include <re2/re2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/validation.h"
#include "wol/wol.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Six pairs of hexadecimal digits, each separator a ":" or a "-".
bool MatchesPattern(std::string_view text) {
  static const RE2 pattern("([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}");
  return RE2::FullMatch(text, pattern);
}

// Lower case, dashes as colons: how the parser names a text in its errors.
std::string Normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(l == '-' ? ':' : l);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mac = tidewell::wol::ParseMAC(text);
  Check(mac.has_value() == MatchesPattern(text));
  Check(tidewell::api::IsValidMACAddress(text) == mac.has_value());
  if (!mac) {
    Check(mac.error().message() == "invalid MAC address: " + Normalised(text));
    return 0;
  }
  char printed[18];
  std::snprintf(printed, sizeof printed, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1],
                (*mac)[2], (*mac)[3], (*mac)[4], (*mac)[5]);
  Check(Normalised(text) == printed);
  auto packet = tidewell::wol::BuildMagicPacket(*mac);
  for (size_t i = 0; i < 6; ++i) Check(packet[i] == 0xFF);
  for (size_t i = 6; i < packet.size(); ++i) Check(packet[i] == (*mac)[(i - 6) % 6]);
  return 0;
}
