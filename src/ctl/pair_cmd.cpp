// pair guard | allow-deletes: a sync pair's own deletion-guard values and
// its one-time allowance.
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "common/time.h"
#include "config/config.h"
#include "ctl/commands.h"
#include "ctl/lookup.h"
#include "ctl/run_times.h"
#include "models/pair_settings.h"

namespace tidewell::ctl {
namespace {

// How long an allowance lasts.
constexpr std::chrono::hours kAllowanceLifetime{24};

// The word that puts a value back to the configuration's.
constexpr std::string_view kDefault = "default";

// Reads a whole number from 0 to `max`, both included. from_chars takes no leading space or plus
// sign, an overflow sets `ec`, and the end test refuses trailing text: with a max of 100, "20"
// gives 20, while "20%", "+20", "101", "-1" and "" give none.
std::optional<int> ParseCount(std::string_view text, int max) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

// One value of `pair guard`: "<own value>" or "<configured value> (configuration)".
template <typename T>
std::string Shown(const std::optional<T>& own, const std::string& configured,
                  std::string (*show)(const T&)) {
  if (own) return show(*own);
  return configured + " (configuration)";
}

// Takes a reference, as do the three functions below, because Shown calls them through a pointer
// to a function of `const T&`.
std::string ShowPercent(const int& percent) {
  return percent == models::kDeletePercentOff ? "off" : std::to_string(percent);
}
std::string ShowCount(const int& n) { return std::to_string(n); }
std::string ShowMarker(const std::string& marker) { return marker.empty() ? "none" : marker; }
std::string ShowEmptySource(const bool& refuse) { return refuse ? "refuse" : "allow"; }

// Applies the options given to `guard`; a usage problem when a value is bad.
std::optional<std::string> ApplyOptions(const ParsedArgs& args, models::GuardSettings& guard) {
  // Null for an option that was not given, which leaves that field of `guard` as it came in.
  auto value = [&](std::string_view name) -> const std::string* {
    auto it = args.options.find(name);
    return it == args.options.end() ? nullptr : &it->second;
  };
  if (const std::string* v = value("max-delete-percent")) {
    if (*v == kDefault) {
      // An empty field means that the pair has no value of its own and follows the configuration,
      // whereas off is an own value and takes the place of the configured one.
      guard.MaxDeletePercent.reset();
    } else if (*v == "off") {
      guard.MaxDeletePercent = models::kDeletePercentOff;
    } else if (auto percent = ParseCount(*v, 100)) {
      guard.MaxDeletePercent = *percent;
    } else {
      return "-max-delete-percent takes 0 to 100, off or default, not \"" + *v + "\"";
    }
  }
  if (const std::string* v = value("min-delete-files")) {
    if (*v == kDefault) {
      guard.MinDeleteFiles.reset();
    } else if (auto n = ParseCount(*v, std::numeric_limits<int>::max())) {
      guard.MinDeleteFiles = *n;
    } else {
      return "-min-delete-files takes a count of 0 or more, or default, not \"" + *v + "\"";
    }
  }
  if (const std::string* v = value("marker")) {
    if (*v == kDefault) {
      guard.SourceMarker.reset();
    } else if (*v == "none") {
      // The empty string is an own value that stands for no marker, unlike the reset above. As
      // both words are tested first, a file named `none` or `default` cannot be chosen here.
      guard.SourceMarker = "";
    } else if (config::IsMarkerName(*v)) {
      guard.SourceMarker = *v;
    } else {
      return "-marker takes a plain file name (letters, digits, \".\", \"_\", \"-\"; not "
             "beginning with \"-\"), none or default, not \"" +
             *v + "\"";
    }
  }
  if (const std::string* v = value("empty-source")) {
    if (*v == kDefault) {
      guard.RefuseEmptySource.reset();
    } else if (*v == "refuse" || *v == "allow") {
      guard.RefuseEmptySource = *v == "refuse";
    } else {
      return "-empty-source takes refuse, allow or default, not \"" + *v + "\"";
    }
  }
  // When a later option is bad, the earlier ones have already changed `guard`, so a caller must
  // drop it after a problem; PairGuard returns before it stores anything.
  return std::nullopt;
}

}  // namespace

// Shows the guard values of one pair, after storing those given as options. The configuration is
// loaded here as well as for the database, because a value the pair lacks is shown from the safety
// section.
int PairGuard(const Invocation& inv) {
  models::GuardSettings changed;
  const bool changing = !inv.args.options.empty();
  auto cfg = inv.LoadConfig();
  if (!cfg) return Failed(cfg.error());
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  auto pair = FindPair(**database, inv.args.positional[0]);
  if (!pair) return Failed(pair.error());
  const models::PairSettingsRepository settings(**database);
  auto current = settings.Get(pair->ID);
  if (!current) return Failed(Error::wrap("reading the pair's settings", current.error()));
  // Starts from the stored values because SetGuard is handed the whole set: begun from an empty
  // one, `-marker none` alone would hand over a set without the pair's own percentage.
  models::GuardSettings guard = current->Guard;
  if (changing) {
    if (auto problem = ApplyOptions(inv.args, guard)) return UsageError(*inv.command, *problem);
    if (auto stored = settings.SetGuard(pair->ID, guard); !stored) {
      return Failed(Error::wrap("storing the pair's guard values", stored.error()));
    }
  }

  const config::SafetyConfig& safety = cfg->Safety;
  std::string text = "sync pair " + std::to_string(pair->ID) + " (" + pair->Name + ")" +
                     (changing ? ": guard values stored" : "") + "\n";
  if (!safety.Guard) text += "  the guard is off for every pair (safety.guard: false)\n";
  // With no own value and 50 in the configuration this prints "50 (configuration)", with an own
  // value of 20 just "20". A configuration that sets no percentage shows as off.
  text += "  max-delete-percent  " +
          Shown<int>(guard.MaxDeletePercent,
                     safety.MaxDeletePercent ? std::to_string(*safety.MaxDeletePercent) : "off",
                     ShowPercent) +
          "\n";
  text += "  min-delete-files    " +
          Shown<int>(guard.MinDeleteFiles, std::to_string(safety.MinDeleteFiles), ShowCount) + "\n";
  text += "  marker              " +
          Shown<std::string>(guard.SourceMarker, ShowMarker(safety.SourceMarker), ShowMarker) +
          "\n";
  text += "  empty-source        " +
          Shown<bool>(guard.RefuseEmptySource, ShowEmptySource(safety.RefuseEmptySource),
                      ShowEmptySource) +
          "\n";
  // An allowance whose time has passed may still be stored, so the time is compared before it is
  // shown.
  if (current->AllowDeletesUntil && Now() < *current->AllowDeletesUntil) {
    text += "  deletions allowed once, until " + ShowUtc(*current->AllowDeletesUntil) + "\n";
  }
  Print(text);
  return kOk;
}

int PairAllowDeletes(const Invocation& inv) {
  auto database = OpenFor(inv);
  if (!database) return Failed(database.error());
  auto pair = FindPair(**database, inv.args.positional[0]);
  if (!pair) return Failed(pair.error());
  // Counted from now and not from an earlier allowance, so two calls in a row do not add up to 48
  // hours. The same value is stored and printed.
  const Time until = Now() + kAllowanceLifetime;
  if (auto stored =
          models::PairSettingsRepository(**database).SetAllowDeletesUntil(pair->ID, until);
      !stored) {
    return Failed(Error::wrap("storing the allowance", stored.error()));
  }
  Print("sync pair " + std::to_string(pair->ID) + " (" + pair->Name +
        "): the next run may delete past the guard's thresholds, if it starts before " +
        ShowUtc(until) + "\n");
  return kOk;
}

}  // namespace tidewell::ctl
