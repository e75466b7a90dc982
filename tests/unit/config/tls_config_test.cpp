// The HTTPS keys of the http mapping and their environment overrides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config_file_test.h"

namespace tidewell::config {
namespace {

using ::testing::HasSubstr;

class TLSConfigTest : public testing::ConfigFileTest {};

TEST_F(TLSConfigTest, OffUnlessAsked) {
  auto cfg = Load("", "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->HTTP.TLS, "off");
  EXPECT_FALSE(cfg->HTTP.TLSEnabled());
  EXPECT_EQ(cfg->HTTP.TLSCertFile, "");
  EXPECT_EQ(cfg->HTTP.TLSKeyFile, "");
  EXPECT_EQ(cfg->TLSDir(), "/d/tls");
}

TEST_F(TLSConfigTest, FileKeys) {
  auto cfg = LoadText("http:\n  tls: on\n  tls_cert_file: /c.pem\n  tls_key_file: /k.pem\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->HTTP.TLS, "on");
  EXPECT_TRUE(cfg->HTTP.TLSEnabled());
  EXPECT_EQ(cfg->HTTP.TLSCertFile, "/c.pem");
  EXPECT_EQ(cfg->HTTP.TLSKeyFile, "/k.pem");

  auto automatic = LoadText("http:\n  tls: auto\n");
  ASSERT_TRUE(automatic) << automatic.error().message();
  EXPECT_EQ(automatic->HTTP.TLS, "auto");
}

TEST_F(TLSConfigTest, EnvironmentWins) {
  env_.Set("TIDEWELL_HTTP_TLS", "on");
  env_.Set("TIDEWELL_HTTP_TLS_CERT_FILE", "/e/c.pem");
  env_.Set("TIDEWELL_HTTP_TLS_KEY_FILE", "/e/k.pem");
  auto cfg = LoadText("http:\n  tls: off\n  tls_cert_file: /c.pem\n  tls_key_file: /k.pem\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->HTTP.TLS, "on");
  EXPECT_EQ(cfg->HTTP.TLSCertFile, "/e/c.pem");
  EXPECT_EQ(cfg->HTTP.TLSKeyFile, "/e/k.pem");

  env_.Set("TIDEWELL_HTTP_TLS", "");
  auto unchanged = LoadText("http:\n  tls: auto\n");
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_EQ(unchanged->HTTP.TLS, "auto") << "an empty variable changes nothing";
}

TEST_F(TLSConfigTest, BadSettingsStopLoading) {
  struct Case {
    std::string name, yaml, env, detail;
  };
  const std::vector<Case> cases = {
      {"unknown mode", "http:\n  tls: yes\n", "", "http.tls: \"yes\" is not one of off, on, auto"},
      {"unknown mode from the environment", "", "always",
       "http.tls: \"always\" is not one of off, on, auto"},
      {"on without files", "http:\n  tls: on\n", "", "needs http.tls_cert_file"},
      {"certificate without key", "http:\n  tls: auto\n  tls_cert_file: /c.pem\n", "",
       "set both or neither"},
      {"list for a file", "http:\n  tls_key_file: [a]\n", "", "http.tls_key_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("TIDEWELL_HTTP_TLS", c.env);
    auto cfg = LoadText(c.yaml);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().message(), HasSubstr("parsing config: "));
    EXPECT_THAT(cfg.error().message(), HasSubstr(c.detail));
  }
}

}  // namespace
}  // namespace tidewell::config
