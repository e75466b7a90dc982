/*
 * Changes environment variables and puts them back in destructors, with nullopt standing for an
 * unset variable as opposed to an empty one. The environment is shared by the whole process, so
 * objects on the same variable must end in reverse order of creation: each restores what it found.
 */
#include "support/env.h"

#include <stdlib.h>
#include <time.h>

#include <utility>

namespace tidewell::testing {
namespace {

std::optional<std::string> Current(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string PathValue(const std::string& dir, bool keepRest) {
  if (!keepRest) return dir;
  return dir + ":" + Current("PATH").value_or("/usr/bin:/bin");
}

}  // namespace

// name_ is declared before saved_, so it is filled when the earlier value is looked up, and Put
// overwrites that value only afterwards.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(Current(name_)) {
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, saved_); }

PathPrefix::PathPrefix(const std::string& dir, bool keepRest)
    : path_("PATH", PathValue(dir, keepRest)) {}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  tz_.emplace("TZ", tz);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // The reset restores TZ before tzset reads it; a plain member would be restored only after this
  // body.
  tz_.reset();
  ::tzset();
}

}  // namespace tidewell::testing
