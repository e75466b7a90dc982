// pair stale PAIR HOURS|off|default
#include <charconv>
#include <string>

#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "models/pair_settings.h"

namespace tidewell::ctl {
namespace {

// The longest limit taken: ten years.
constexpr int kMaxStaleHours = 24 * 366 * 10;

}  // namespace

int PairStale(const Invocation& inv) {
  const std::string& value = inv.args.positional[1];
  // The limit has three states: a number of hours, 0 for "off", and unset for "default", which
  // leaves the choice to the configured value.
  std::optional<int> hours;
  std::string shown;
  if (value == "off") {
    hours = 0;
    shown = "off";
  } else if (value == "default") {
    shown = "the configured notify.stale_after_hours";
  } else {
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // "24h" stops at the "h" and fails the end test, and a number too big for an int fails through
    // ec. 0 is refused as well, so switching the limit off takes the word "off". The upper bound
    // is 24 * 366 * 10 = 87840 hours.
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > kMaxStaleHours) {
      return UsageError(*inv.command, "HOURS must be a whole number from 1 to " +
                                          std::to_string(kMaxStaleHours) +
                                          ", off or default, not \"" + value + "\"");
    }
    hours = n;
    shown = std::to_string(n) + (n == 1 ? " hour" : " hours") + " without a success";
  }
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  auto pair = FindPair(**database, inv.args.positional[0]);
  if (!pair) return Failed(pair.error());
  if (auto set = models::PairSettingsRepository(**database).SetStaleAfterHours(pair->ID, hours);
      !set) {
    return Failed(Error::wrap("storing the setting", set.error()));
  }
  Print("sync pair " + std::to_string(pair->ID) + " \"" + pair->Name + "\": stale after " + shown +
        "\n");
  return kOk;
}

}  // namespace tidewell::ctl
