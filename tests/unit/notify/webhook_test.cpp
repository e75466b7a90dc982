/*
 * Checks the webhook client and the delivery around it against local receivers over HTTP and TLS.
 * The WebhookTest cases mostly look at single posts: request headers, certificate checks, and
 * look-ups bounded by time-out and stop. The WebhookDeliveryTest cases go through DeliverWebhook,
 * which repeats Post according to a retry policy and logs each failed attempt. They compare its
 * result with the number of requests received and the errors logged. Long delays stand for a
 * silent server, so a test that waited for one would hang visibly.
 */
#include "notify/webhook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/webhook_url.h"
#include "notify/webhook_delivery.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "support/webhook_receiver.h"

namespace tidewell::notify {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tidewell::testing::Eventually;
using tidewell::testing::LogCapture;
using tidewell::testing::MakeCertificates;
using tidewell::testing::ScratchDir;
using tidewell::testing::TestCertificates;
using tidewell::testing::WebhookReceiver;

constexpr std::string_view kBody = R"({"text":"hello"})";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A URL that does
// not parse is reported and replaced by an empty one.
WebhookClient ClientFor(const std::string& url, const std::string& caFile = {}) {
  auto parsed = config::ParseWebhookUrl(url);
  EXPECT_TRUE(parsed) << parsed.error().message();
  auto client = WebhookClient::Create(parsed.value_or(config::WebhookUrl{}), caFile);
  EXPECT_TRUE(client) << client.error().message();
  return std::move(*client);
}

// Pauses short enough for tests; the attempts are what is checked.
RetryPolicy QuickPolicy(std::chrono::milliseconds timeout = 5s) {
  // Two pauses mean up to three attempts: one, 10 ms, another, 20 ms, and the last.
  return {.pauses = {10ms, 20ms}, .timeout = timeout};
}

// A CA file and a receiver whose certificate names `name`.
struct TlsSite {
  explicit TlsSite(const std::string& name)
      : certs(MakeCertificates(name)),
        caFile(dir.Write("ca.pem", certs.caPem)),
        receiver(WebhookReceiver::Tls{certs.certPem, certs.keyPem}) {}
  // Members are initialised in the order of their declaration: caFile needs dir and certs, and
  // receiver needs certs, so they must not be moved around.
  ScratchDir dir{"tw-notify-tls-"};
  TestCertificates certs;
  std::string caFile;
  WebhookReceiver receiver;
};

TEST(WebhookTest, PostsTheBodyWithItsHeaders) {
  WebhookReceiver receiver;
  WebhookClient client = ClientFor(receiver.Url() + "?channel=ops");
  auto status = client.Post(kBody, 5s, {});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 200);
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The query string has to survive the parsing of the URL and arrive with the path.
  EXPECT_EQ(requests[0].target, "/hook?channel=ops");
  EXPECT_EQ(requests[0].body, kBody);
  EXPECT_EQ(requests[0].headers["user-agent"], "tidewell/" TIDEWELL_VERSION);
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].headers["content-length"], std::to_string(kBody.size()));
  // The receiver's port is not the default one for HTTP, so the Host header must name it.
  EXPECT_EQ(requests[0].headers["host"], "127.0.0.1:" + std::to_string(receiver.port()));
}

TEST(WebhookTest, HttpsWithTheExtraCaFile) {
  TlsSite site("127.0.0.1");
  // The extra CA file is what makes the test certificate acceptable; the last case of the next
  // test leaves it out and fails.
  WebhookClient client = ClientFor(site.receiver.Url(), site.caFile);
  auto status = client.Post(kBody, 5s, {});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 200);
  ASSERT_EQ(site.receiver.Requests().size(), 1u);
  EXPECT_EQ(site.receiver.Requests()[0].body, kBody);
}

TEST(WebhookTest, HttpsRefusesWhatItCannotVerify) {
  struct Case {
    std::string name;
    std::string certName;  // what the receiver's certificate names
    bool trustCa;
    std::string wantError;
  };
  // The first two cases trust the authority, so the wrong name is the sole reason to refuse. The
  // third has the right name but no trusted authority.
  const std::vector<Case> cases = {
      {"certificate for another name", "tidewell.example.org", true,
       "TLS handshake: certificate verify failed: "},
      {"certificate for another address", "127.0.0.2", true,
       "TLS handshake: certificate verify failed: "},
      {"authority not trusted", "127.0.0.1", false, "TLS handshake: certificate verify failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsSite site(c.certName);
    LogCapture logs;
    WebhookClient client = ClientFor(site.receiver.Url(), c.trustCa ? site.caFile : "");
    EXPECT_FALSE(DeliverWebhook(client, 9, std::string(kBody), QuickPolicy(), {}));
    // The handshake fails before the request is sent, so the body does not reach a receiver that
    // could not be verified.
    EXPECT_TRUE(site.receiver.Requests().empty());
    auto failed = logs.WithMsg("notify: webhook failed");
    // A failed verification is retried like a connection error, so the two pauses give three
    // attempts, numbered from 1.
    ASSERT_EQ(failed.size(), 3u);
    for (size_t i = 0; i < failed.size(); ++i) {
      EXPECT_EQ(failed[i]["level"], "WARN");
      EXPECT_EQ(failed[i]["job_id"], 9);
      EXPECT_EQ(failed[i]["attempt"], i + 1);
      EXPECT_THAT(failed[i]["error"].get<std::string>(), StartsWith(c.wantError));
    }
    // Polled, because the receiver counts on its own side and may do so after the client has given
    // up.
    EXPECT_TRUE(Eventually([&] { return site.receiver.FailedHandshakes() == 3; }));
  }
}

// A name server that never answers: the attempt still ends at its time-out,
// or at once when stopped, and the next one does the same.
TEST(WebhookTest, AHungLookUpIsBoundedByTheTimeOutAndTheStop) {
  // Shared with the look-ups by value, since their threads can still be running after Post has
  // returned and the client is gone.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto parsed = config::ParseWebhookUrl("http://hangs.example/hook");
  ASSERT_TRUE(parsed);
  auto client = WebhookClient::Create(
      *parsed, "", [gate](const std::string&, int) -> Result<std::vector<std::string>> {
        while (!gate->load()) std::this_thread::sleep_for(1ms);
        return std::vector<std::string>{"127.0.0.1"};
      });
  ASSERT_TRUE(client);
  auto timedOut = client->Post(kBody, 100ms, {});
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message(), "timed out after 100 ms");

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The hour-long time-out leaves the stop as the one thing that can end this post soon.
  auto stopped = client->Post(kBody, std::chrono::hours(1), stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stopped");
  // Lets both abandoned look-ups leave their loops.
  gate->store(true);
}

TEST(WebhookTest, MissingCaFileIsASetupError) {
  auto url = config::ParseWebhookUrl("https://127.0.0.1/hook");
  ASSERT_TRUE(url);
  // The file is loaded when the client is created, so a wrong path shows up at set-up and not at
  // the first post. The error names the setting to correct.
  auto client = WebhookClient::Create(*url, "/nonexistent/ca.pem");
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().message(), StartsWith("loading notify.webhook_ca_file: "));
}

TEST(WebhookDeliveryTest, RetriesServerErrorsNotClientErrors) {
  struct Case {
    std::string name;
    std::vector<int> statuses;
    bool delivered;
    std::vector<std::string> loggedErrors;
  };
  // A 5xx answer is tried again until the attempts run out, a 404 ends the delivery at once, and
  // 204 counts as success just as 200 does.
  const std::vector<Case> cases = {
      {"500, 500, then 200", {500, 500, 200}, true, {"answered 500", "answered 500"}},
      {"503 three times", {503, 502, 500}, false, {"answered 503", "answered 502", "answered 500"}},
      {"404 is final", {404}, false, {"answered 404"}},
      {"first answer 204", {204}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebhookReceiver receiver;
    receiver.SetStatuses(c.statuses);
    LogCapture logs;
    EXPECT_EQ(DeliverWebhook(ClientFor(receiver.Url()), 5, std::string(kBody), QuickPolicy(), {}),
              c.delivered);
    // Failed attempts are logged and a successful one is not, so a delivery that succeeds has one
    // request more than log records: 500, 500, 200 gives 2 + 1 = 3, and a first answer of 204
    // gives 0 + 1 = 1.
    const size_t attempts = c.delivered ? c.loggedErrors.size() + 1 : c.loggedErrors.size();
    EXPECT_EQ(receiver.Requests().size(), attempts);
    auto failed = logs.WithMsg("notify: webhook failed");
    ASSERT_EQ(failed.size(), c.loggedErrors.size());
    for (size_t i = 0; i < failed.size(); ++i) {
      EXPECT_EQ(failed[i]["attempt"], i + 1);
      EXPECT_EQ(failed[i]["error"], c.loggedErrors[i]);
    }
  }
}

// The status line alone decides: whatever the answer says of its body, and
// however much of it comes (or never comes), it is not waited for.
TEST(WebhookDeliveryTest, TheStatusLineDecidesWhateverTheBody) {
  struct Case {
    std::string name;
    std::string answer;
    bool delivered;
    size_t attempts;
  };
  const std::string megabyte(1 << 20, 'x');
  // The bodies are cut short, oversized or at odds with the status. The attempts follow the status
  // alone: one for 200, 204 and 404, three for 503.
  const std::vector<Case> cases = {
      {"200 with a huge length, body never sent",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\npartial", true, 1},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5000000000\r\n\r\n", true,
       1},
      {"200 with a body of a megabyte",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(megabyte.size()) + "\r\n\r\n" +
           megabyte,
       true, 1},
      {"200 chunked, never ended",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\nabc", true, 1},
      {"503 with a huge length", "HTTP/1.1 503 Busy\r\nContent-Length: 99999999999999\r\n\r\n",
       false, 3},
      {"404 with a huge length", "HTTP/1.1 404 Gone\r\nContent-Length: 99999999999999\r\n\r\n",
       false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebhookReceiver receiver;
    receiver.SetRawAnswer(c.answer);
    LogCapture logs;
    EXPECT_EQ(DeliverWebhook(ClientFor(receiver.Url()), 5, std::string(kBody), QuickPolicy(), {}),
              c.delivered);
    EXPECT_EQ(receiver.Requests().size(), c.attempts);
    // An error with another beginning, such as a time-out, would show that the client had tried to
    // read the body or had rejected its length.
    for (const Json& r : logs.WithMsg("notify: webhook failed")) {
      EXPECT_THAT(r["error"].get<std::string>(), StartsWith("answered ")) << r.dump();
    }
  }
}

TEST(WebhookDeliveryTest, ConnectionFailuresAndTimeOutsAreRetried) {
  WebhookReceiver silent;
  silent.SetDelay(1h);
  // The receiver is destroyed as the lambda returns, which leaves a URL whose port nobody listens
  // on any more.
  const std::string refusedUrl = [] {
    WebhookReceiver gone;
    return gone.Url();
  }();
  struct Case {
    std::string name;
    std::string url;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"connection refused", refusedUrl, "connecting: "},
      {"no answer", silent.Url(), "timed out after 100 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // Three attempts of 100 ms each with pauses of 10 and 20 ms keep the silent case to roughly a
    // third of a second.
    EXPECT_FALSE(DeliverWebhook(ClientFor(c.url), 5, std::string(kBody), QuickPolicy(100ms), {}));
    auto failed = logs.WithMsg("notify: webhook failed");
    ASSERT_EQ(failed.size(), 3u);
    for (const Json& record : failed) {
      EXPECT_THAT(record["error"].get<std::string>(), StartsWith(c.wantError));
    }
  }
}

TEST(WebhookDeliveryTest, StopEndsTheAttemptAndSkipsTheRest) {
  WebhookReceiver silent;
  silent.SetDelay(1h);
  LogCapture logs;
  std::stop_source stop;
  std::thread stopper([&] {
    // Waits for the request to arrive, so the stop hits an attempt in flight and not one that has
    // yet to begin.
    Eventually([&] { return silent.Requests().size() == 1; });
    stop.request_stop();
  });
  // Time-out and pauses are an hour each, so both the attempt and the waiting after it have to
  // react to the stop for the test to finish.
  EXPECT_FALSE(DeliverWebhook(ClientFor(silent.Url()), 5, std::string(kBody),
                              {.pauses = {1h, 1h}, .timeout = 1h}, stop.get_token()));
  // A std::thread must be joined before it is destroyed; there is no ASSERT before this line that
  // could leave the test without doing so.
  stopper.join();
  auto failed = logs.WithMsg("notify: webhook failed");
  // The interrupted attempt is logged once as stopped, and neither a second record nor a second
  // request may follow.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "stopped");
  EXPECT_EQ(silent.Requests().size(), 1u);
}

}  // namespace
}  // namespace tidewell::notify
