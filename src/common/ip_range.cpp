/*
 * Parses addresses and CIDR ranges into a 16-byte form and tests membership by comparing leading
 * bits. Parse and Contains both go through ParseAddress, so an IPv4-mapped address is reduced to
 * IPv4 before any prefix is applied or compared.
 */
#include "common/ip_range.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

namespace tidewell {
namespace {

struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
};

// IPv4 dotted quads and IPv6 texts as inet_pton reads them; an IPv4-mapped
// IPv6 address becomes its IPv4 address.
std::optional<Address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes.data(), kMapped, sizeof kMapped) == 0) {
    // The IPv4 part moves to the front and the rest is zeroed, giving the same bytes as parsing
    // the dotted quad directly.
    std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
    std::memset(a.bytes.data() + 4, 0, 12);
    a.v4 = true;
  }
  return a;
}

// Whether the first `prefix` bits of `a` and `b` agree.
bool SamePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int prefix) {
  const int whole = prefix / 8;
  if (std::memcmp(a.data(), b.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = prefix % 8;
  // Returning here also keeps a /128 comparison from reading a[16], past the end.
  if (rest == 0) return true;
  // For a /20, two whole bytes are compared above and `rest` is 4, so the mask is 0xf0.
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::optional<IPRange> IPRange::Parse(std::string_view text) {
  const size_t slash = text.find('/');
  auto address = ParseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const int bits = address->v4 ? 32 : 128;
  int prefix = bits;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > bits) {
      return std::nullopt;
    }
    // Host bits beyond the prefix are most likely a typo for another range.
    std::array<uint8_t, 16> masked = address->bytes;
    for (int i = prefix; i < bits; ++i) masked[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
    if (masked != address->bytes) return std::nullopt;
  }
  IPRange range;
  range.bytes_ = address->bytes;
  range.v4_ = address->v4;
  range.prefix_ = prefix;
  return range;
}

bool IPRange::Contains(std::string_view address) const {
  auto a = ParseAddress(address);
  return a && a->v4 == v4_ && SamePrefix(a->bytes, bytes_, prefix_);
}

}  // namespace tidewell
