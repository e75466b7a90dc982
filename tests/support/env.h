// Process-wide settings changed for the life of an object and put back at
// its end: one environment variable, the front of PATH, the time zone.
#pragma once

#include <optional>
#include <string>

namespace tidewell::testing {

// Sets `name` to `value`, or unsets it when `value` is nullopt; restores the
// earlier value (or its absence) on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Puts `dir` (one folder or a colon-separated list) first on PATH, followed
// by the earlier PATH when `keepRest` holds; a process without PATH then
// gets "/usr/bin:/bin" after `dir`, so the usual tools stay reachable.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& dir, bool keepRest = true);

 private:
  ScopedEnv path_;
};

// Sets TZ and reloads the zone, both on construction and on destruction.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

}  // namespace tidewell::testing
