// The notify section of the configuration file and its environment
// override.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config_file_test.h"

namespace tidewell::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes LoadText, ExpectRefused and the cleared environment from the shared fixture and adds
// nothing.
class NotifyConfigTest : public testing::ConfigFileTest {};

TEST_F(NotifyConfigTest, BuiltInValues) {
  auto cfg = Load("", "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_THAT(cfg->Notify.On, ElementsAre("failed"));
  EXPECT_EQ(cfg->Notify.WebhookURL, "");
  EXPECT_EQ(cfg->Notify.WebhookCAFile, "");
  EXPECT_THAT(cfg->Notify.Command, IsEmpty());
  EXPECT_EQ(cfg->Notify.TimeoutSeconds, 10);
  // A list of statuses alone does not turn notifications on: `On` already holds "failed" here, but
  // there is neither a URL nor a command to notify through.
  EXPECT_FALSE(cfg->Notify.Enabled());
}

TEST_F(NotifyConfigTest, FileSetsEveryKey) {
  auto cfg = LoadText(R"(
notify:
  on: [failed, cancelled, success]
  webhook_url: https://chat.example.org/hooks/abc?x=1
  webhook_ca_file: /etc/tidewell/ca.pem
  command: ["/usr/bin/mail", "-s", "tidewell", "ops@example.org"]
  timeout_seconds: 30
  unknown: 1
)");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_THAT(cfg->Notify.On, ElementsAre("failed", "cancelled", "success"));
  EXPECT_EQ(cfg->Notify.WebhookURL, "https://chat.example.org/hooks/abc?x=1");
  EXPECT_EQ(cfg->Notify.WebhookCAFile, "/etc/tidewell/ca.pem");
  EXPECT_THAT(cfg->Notify.Command,
              ElementsAre("/usr/bin/mail", "-s", "tidewell", "ops@example.org"));
  EXPECT_EQ(cfg->Notify.TimeoutSeconds, 30);
  EXPECT_TRUE(cfg->Notify.Enabled());
}

TEST_F(NotifyConfigTest, EmptyListAndNullsKeepWhatTheyMean) {
  // An empty list is a value and replaces the built-in "failed", so `On` ends up empty. The keys
  // without a value count as not given, and their fields keep the built-in empty values.
  auto cfg = LoadText("notify:\n  on: []\n  command:\n  webhook_url:\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_THAT(cfg->Notify.On, IsEmpty());
  EXPECT_THAT(cfg->Notify.Command, IsEmpty());
  EXPECT_EQ(cfg->Notify.WebhookURL, "");
}

TEST_F(NotifyConfigTest, EnvironmentSetsTheWebhookUrl) {
  env_.Set("TIDEWELL_NOTIFY_WEBHOOK_URL", "http://127.0.0.1:9/env");
  auto cfg = LoadText("notify:\n  webhook_url: http://127.0.0.1:9/file\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Notify.WebhookURL, "http://127.0.0.1:9/env");

  // An empty variable does not clear the URL; the one from the file is used.
  env_.Set("TIDEWELL_NOTIFY_WEBHOOK_URL", "");
  cfg = LoadText("notify:\n  webhook_url: http://127.0.0.1:9/file\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Notify.WebhookURL, "http://127.0.0.1:9/file");

  // The variable's value goes through the same check as one from the file, and a bad one fails the
  // load. The whole message is compared, which also pins that it does not repeat the URL, whose
  // path may carry a token.
  env_.Set("TIDEWELL_NOTIFY_WEBHOOK_URL", "ftp://127.0.0.1/secret-token");
  cfg = Load("", "/d", "");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "parsing config: notify.webhook_url: the URL must start with http:// or https://");
}

TEST_F(NotifyConfigTest, BadValuesNameTheirKey) {
  // The column shows what was refused. An unknown status is reported at the list, as in "  on:
  // [failed, failure]", where the bracket is at column 7, while an item that is not text is
  // reported at the item, so the inner list of "[[failed]]" gives column 8. An empty program name
  // also points at its list. The malformed URL carries no line or column, just like the one from
  // the environment above.
  ExpectRefused({
      {"unknown status", "notify:\n  on: [failed, failure]\n",
       "parsing config: line 2, column 7: notify.on: \"failure\" is not one of failed, "
       "cancelled, success"},
      {"status as text", "notify:\n  on: failed\n",
       "parsing config: line 2, column 7: notify.on: expected a list of text values"},
      {"nested list", "notify:\n  on: [[failed]]\n",
       "parsing config: line 2, column 8: notify.on: expected a list of text values"},
      {"command as text", "notify:\n  command: /usr/bin/mail\n",
       "parsing config: line 2, column 12: notify.command: expected a list of text values"},
      {"empty program", "notify:\n  command: ['', x]\n",
       "parsing config: line 2, column 12: notify.command: the program name is empty"},
      {"timeout word", "notify:\n  timeout_seconds: soon\n",
       "parsing config: line 2, column 20: notify.timeout_seconds: \"soon\" is not an integer"},
      {"timeout zero", "notify:\n  timeout_seconds: 0\n",
       "parsing config: line 2, column 20: notify.timeout_seconds: must be at least 1"},
      {"url as list", "notify:\n  webhook_url: [a]\n",
       "parsing config: line 2, column 16: notify.webhook_url: expected a text value"},
      {"bad url", "notify:\n  webhook_url: http://exa mple.org/\n",
       "parsing config: notify.webhook_url: the URL holds blanks, control characters or "
       "non-ASCII bytes"},
      {"section as list", "notify: [1]\n",
       "parsing config: line 1, column 9: notify: expected a mapping"},
  });
}

}  // namespace
}  // namespace tidewell::config
