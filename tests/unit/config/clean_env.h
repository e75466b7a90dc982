// A clean environment for the configuration tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <list>
#include <string>

#include "support/env.h"

namespace tidewell::config::testing {

// Unsets every variable the configuration reads and restores them, and the
// working directory, on destruction.
class CleanEnv {
 public:
  static constexpr const char* kNames[] = {"TIDEWELL_JWT_SECRET",
                                           "TIDEWELL_ADMIN_USER",
                                           "TIDEWELL_ADMIN_PASSWORD",
                                           "TIDEWELL_DATA_DIR",
                                           "TIDEWELL_ADDR",
                                           "TIDEWELL_SCHEDULER_TZ",
                                           "TIDEWELL_ADMIN_PASSWORD_FILE",
                                           "TIDEWELL_NOTIFY_WEBHOOK_URL",
                                           "TIDEWELL_HTTP_TLS",
                                           "TIDEWELL_HTTP_TLS_CERT_FILE",
                                           "TIDEWELL_HTTP_TLS_KEY_FILE"};

  CleanEnv() : cwd_(std::filesystem::current_path()) {
    for (const char* name : kNames) unset_.emplace_back(name, std::nullopt);
  }
  ~CleanEnv() { std::filesystem::current_path(cwd_); }
  CleanEnv(const CleanEnv&) = delete;
  CleanEnv& operator=(const CleanEnv&) = delete;

  // For one of kNames; the destructor puts back what it held before.
  void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  std::filesystem::path cwd_;
  std::list<tidewell::testing::ScopedEnv> unset_;
};

}  // namespace tidewell::config::testing
