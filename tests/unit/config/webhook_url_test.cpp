#include "config/webhook_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(WebhookUrlTest, Accepted) {
  struct Case {
    std::string url;
    bool https;
    std::string host;
    uint16_t port;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/hook", false, "127.0.0.1", 8080, "/hook"},
      {"https://chat.example.org/hooks/T0/B0/xyz", true, "chat.example.org", 443,
       "/hooks/T0/B0/xyz"},
      {"HTTPS://Chat.Example.org", true, "Chat.Example.org", 443, "/"},
      {"http://hooks.local?token=abc", false, "hooks.local", 80, "/?token=abc"},
      {"https://[::1]:8443/x?y=%20", true, "::1", 8443, "/x?y=%20"},
      {"http://[fe80::1]/", false, "fe80::1", 80, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParseWebhookUrl(c.url);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->https, c.https);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(WebhookUrlTest, RefusedWithoutRepeatingTheUrl) {
  struct Case {
    std::string url, want;
  };
  const std::vector<Case> cases = {
      {"ftp://secret.example.org/", "the URL must start with http:// or https://"},
      {"secret.example.org/hook", "the URL must start with http:// or https://"},
      {"http://user:secret@example.org/", "the URL must not carry user information"},
      {"http://example.org/#secret", "the URL must not have a fragment"},
      {"http:///secret", "the URL's host is empty or malformed"},
      {"http://exa_mple.org/secret", "the URL's host is empty or malformed"},
      {"http://example.org:/secret", "the URL's port is empty"},
      {"http://example.org:0/secret", "the URL's port is not a number from 1 to 65535"},
      {"http://example.org:65536/secret", "the URL's port is not a number from 1 to 65535"},
      {"http://example.org:8x/secret", "the URL's port is not a number from 1 to 65535"},
      {"http://[::1/secret", "the URL's IPv6 address lacks its ']'"},
      {"http://[secret]/", "the URL's host is not an IPv6 address"},
      {"http://[::1]x/secret", "the URL's host is malformed"},
      {"http://example.org/se cret", "the URL holds blanks, control characters or non-ASCII bytes"},
      {"http://example.org/\r\nX-Secret: 1",
       "the URL holds blanks, control characters or non-ASCII bytes"},
      {"http://ex\xc3\xa4mple.org/secret",
       "the URL holds blanks, control characters or non-ASCII bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParseWebhookUrl(c.url);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), c.want);
    EXPECT_THAT(url.error().message(), Not(HasSubstr("secret")));
  }
}

}  // namespace
}  // namespace tidewell::config
