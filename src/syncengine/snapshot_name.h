// The names of a snapshot folder's entries: one folder per snapshot, named
// after the UTC second its run started ("2027-01-04T031500Z"), the same name
// with ".partial" while a run writes it, and the symlink "latest".
//
// The names sort as their times do, and they say the time themselves, so
// retention never depends on positions or on file times.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::syncengine {

inline constexpr std::string_view kPartialSuffix = ".partial";
inline constexpr std::string_view kLatestName = "latest";

// "YYYY-MM-DDTHHMMSSZ" of `t` in UTC, for years 0000..9999.
std::string FormatSnapshotName(std::chrono::sys_seconds t);

// The time a complete snapshot's name gives; nothing for any other text
// (a ".partial" name included, an impossible date, a year beyond 9999).
std::optional<std::chrono::sys_seconds> ParseSnapshotName(std::string_view name);

// The time a ".partial" name gives; nothing for any other text.
std::optional<std::chrono::sys_seconds> ParsePartialName(std::string_view name);

}  // namespace tidewell::syncengine
