// IP addresses and CIDR ranges of them ("192.0.2.7", "10.0.0.0/8",
// "fd00::/8"), as configuration lists trusted peers. An IPv4-mapped IPv6
// address ("::ffff:10.0.0.1") matches as the IPv4 address it holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewell {

class IPRange {
 public:
  // An address (a range of one) or "address/prefix-length"; nullopt for
  // anything else, host bits set beyond the prefix included.
  static std::optional<IPRange> Parse(std::string_view text);

  // Whether `address` (an IPv4 or IPv6 address, without port or brackets)
  // lies in the range; false for a text that is no address.
  bool Contains(std::string_view address) const;

 private:
  std::array<uint8_t, 16> bytes_{};  // IPv4 in the first four
  bool v4_ = false;
  int prefix_ = 0;
};

}  // namespace tidewell
