/*
 * Checks which texts IPRange::Parse takes and which addresses the parsed range then contains.
 * Contains takes its address as text too, and answers false for text that is no address.
 */
#include "common/ip_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell {
namespace {

TEST(IPRange, ParsesAddressesAndRangesOnly) {
  for (const char* good : {"127.0.0.1", "10.0.0.0/8", "0.0.0.0/0", "192.168.1.7/32", "::1",
                           "fd00::/8", "2001:db8::/32", "::ffff:10.0.0.1"}) {
    EXPECT_TRUE(IPRange::Parse(good)) << good;
  }
  for (const char* bad :
       {"", "localhost", "10.0.0", "10.0.0.1/", "10.0.0.1/33", "10.0.0.0/-1", "10.0.0.0/8/8",
        "10.0.0.1/8", "::1/129", "[::1]", "10.0.0.1:80", "10.0.0.0/ 8", "10.0.0.0/0x8"}) {
    EXPECT_FALSE(IPRange::Parse(bad)) << bad;
  }
}

TEST(IPRange, MatchesTheAddressesInside) {
  struct Case {
    std::string range, address;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1", true},          {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.255.1.2", true},        {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.4.0/22", "192.168.7.255", true}, {"192.168.4.0/22", "192.168.8.0", false},
      {"0.0.0.0/0", "203.0.113.9", true},        {"0.0.0.0/0", "::1", false},
      {"fd00::/8", "fd12:3456::1", true},        {"fd00::/8", "fe80::1", false},
      {"10.0.0.1", "::ffff:10.0.0.1", true},     {"::ffff:10.0.0.1", "10.0.0.1", true},
      {"10.0.0.0/8", "not an address", false},   {"10.0.0.0/8", "", false},
  };
  for (const auto& c : cases) {
    auto range = IPRange::Parse(c.range);
    ASSERT_TRUE(range) << c.range;
    EXPECT_EQ(range->Contains(c.address), c.inside) << c.range << " " << c.address;
  }
}

}  // namespace
}  // namespace tidewell
