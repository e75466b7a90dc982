// The server binary with HTTPS: a configured certificate from an authority
// made here, the self-signed certificate of "auto", the reload on SIGHUP,
// and the start-up refusing a bad pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "unit/http/raw_client.h"

namespace tidewell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Start passes it to the server and the sign-in test pastes it unescaped into a JSON body, so it
// must hold no quote or backslash.
constexpr std::string_view kPassword = "tls-test-password";

// GoogleTest builds a new fixture for each test, so the scratch directory and port are fixed
// within a test. Several Start calls in one test therefore reuse the same data directory and
// address, which the restart test depends on.
class HttpsTest : public ::testing::Test {
 protected:
  std::string DataDir() const { return dir_.path() + "/data"; }

  // The environment comes by value so that the admin password can be appended before the list is
  // moved into the options.
  std::unique_ptr<Child> Start(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("TIDEWELL_ADMIN_PASSWORD", kPassword);
    return std::make_unique<Child>(SpawnOptions{
        .args = {"-data-dir", DataDir(), "-addr", "127.0.0.1:" + std::to_string(port_)},
        .env = std::move(env),
        .cwd = dir_.path()});
  }

  // Starts with http.tls on and the certificate and key files given.
  std::unique_ptr<Child> StartOn(const std::string& cert, const std::string& key) {
    return Start({{"TIDEWELL_HTTP_TLS", "on"},
                  {"TIDEWELL_HTTP_TLS_CERT_FILE", cert},
                  {"TIDEWELL_HTTP_TLS_KEY_FILE", key}});
  }

  // Opens a new connection on each call, because a certificate is shown during the handshake and
  // an open connection would not reveal a later reload.
  std::string Serial(const std::string& caPem) {
    RawClient c(static_cast<uint16_t>(port_), caPem);
    return c.PeerSerial();
  }

  // Returns the first matching record, so after a reload it still gives the start-up value. With
  // no such record the result is empty, which fails the callers' pattern.
  static std::string Fingerprint(const Child& server) {
    for (const auto& r : server.Records()) {
      if (r.value("msg", "") == "https certificate") return r.value("fingerprint", "");
    }
    return "";
  }

  ScratchDir dir_;
  int port_ = FreePort();
};

// Requires a normal exit with status 0 after SIGTERM. Wait returns once the process has ended, so
// a caller may start another server on the same port afterwards.
void Stop(Child& server) {
  server.Signal(SIGTERM);
  Exit exit = server.Wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << server.err();
}

TEST_F(HttpsTest, SignInStreamsAndReloadOverHttps) {
  const TestCertificates first = MakeCertificates("127.0.0.1", 0x51);
  const std::string cert = dir_.Write("cert.pem", first.certPem);
  const std::string key = dir_.Write("key.pem", first.keyPem);
  auto server = StartOn(cert, key);
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));
  // The pattern is 31 hex pairs with a colon and one without: 32 pairs, 95 characters.
  EXPECT_THAT(Fingerprint(*server), MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
  const auto port = static_cast<uint16_t>(port_);

  const std::string body = R"({"username":"admin","password":")" + std::string(kPassword) + R"("})";
  auto login = FetchTls(port, first.caPem, "POST", "/api/auth/login",
                        {{"Content-Type", "application/json"}}, body);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string setCookie = login->Header("Set-Cookie").value_or("");
  EXPECT_THAT(setCookie, HasSubstr("; Secure"));
  // Keeps only the part before the first semicolon, so "a=b; Secure" becomes "a=b". The attributes
  // are meant for the client and don't belong in a Cookie header.
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  auto page = FetchTls(port, first.caPem, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Header("Strict-Transport-Security").value_or(""), "max-age=31536000");
  auto api = FetchTls(port, first.caPem, "GET", "/api/auth/me", {{"Cookie", cookie}});
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  EXPECT_FALSE(api->Header("Strict-Transport-Security")) << "only the client's files";

  {
    // An event stream has no natural end, so the test reads only to the blank line that closes the
    // headers. The block ends the client's lifetime before the reload steps.
    RawClient stream(port, first.caPem);
    ASSERT_TRUE(stream.Send(
        "GET /api/jobs/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n"));
    std::string head;
    ASSERT_TRUE(stream.ReadUntil("\r\n\r\n", 5s, &head));
    EXPECT_THAT(head, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(head, HasSubstr("text/event-stream"));
  }

  auto plain = Fetch(port, "GET", "/machines");
  ASSERT_TRUE(plain) << "plain HTTP on the TLS port is answered";
  EXPECT_EQ(plain->status, 301);
  EXPECT_EQ(plain->Header("Location").value_or(""), "https://test/machines");

  // A renewed certificate: the next handshake shows it, without a restart.
  const TestCertificates renewed = MakeCertificates("127.0.0.1", 0x52);
  // Both files are replaced before the signal. A reload between the two writes would pair the new
  // certificate with the old key, the mismatch provoked further down.
  dir_.Write("cert.pem", renewed.certPem);
  dir_.Write("key.pem", renewed.keyPem);
  server->Signal(SIGHUP);
  // The signal is handled asynchronously, so this polls with fresh handshakes. Serial 0x52 reads
  // as "52"; the first certificate had 0x51.
  EXPECT_TRUE(Eventually([&] { return Serial(renewed.caPem) == "52"; }, 10s)) << server->err();

  // A key of another certificate: logged, and the renewed pair stays.
  dir_.Write("key.pem", MakeCertificates("127.0.0.1", 0x53).keyPem);
  server->Signal(SIGHUP);
  // Waiting for the failure record comes first: without it, "52" could merely mean that the signal
  // had not been handled yet.
  ASSERT_TRUE(server->WaitForRecord("https certificate reload failed")) << server->err();
  EXPECT_EQ(Serial(renewed.caPem), "52");
  // The wait above ensures at least one matching record, so these checks can't pass by finding
  // nothing.
  for (const auto& r : server->Records()) {
    if (r.value("msg", "") == "https certificate reload failed") {
      EXPECT_EQ(r.value("level", ""), "WARN");
      EXPECT_THAT(r.value("error", ""), HasSubstr(key));
    }
  }
  Stop(*server);
}

TEST_F(HttpsTest, ABadPairStopsTheStartUpWithTheReason) {
  const TestCertificates pems = MakeCertificates("127.0.0.1");
  const std::string cert = dir_.Write("cert.pem", pems.certPem);
  // A separate MakeCertificates call supplies this key, so it doesn't belong to the certificate in
  // cert.pem.
  const std::string otherKey = dir_.Write("other.pem", MakeCertificates("127.0.0.1").keyPem);
  const std::string missing = dir_.path() + "/missing.pem";
  struct Case {
    const char* name;
    std::string cert, key, reason;
  };
  // In the first case both files exist and the error must name the key's path. In the second the
  // certificate is absent, and its path must be reported although the key is also unrelated.
  for (const Case& c : {Case{"wrong key", cert, otherKey, otherKey + ": does not match"},
                        Case{"missing certificate", missing, otherKey, missing}}) {
    SCOPED_TRACE(c.name);
    auto server = StartOn(c.cert, c.key);
    // No signal is sent; the server has to end by itself.
    Exit exit = server->Wait();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1);
    auto records = server->Records();
    // Stops the test here if nothing was logged, as back() on an empty container is undefined. The
    // failure must be the last record.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().value("msg", ""), "failed to set up https");
    EXPECT_THAT(records.back().value("error", ""), HasSubstr(c.reason));
  }
}

TEST_F(HttpsTest, AutoMakesOneCertificateAndKeepsItAcrossRestarts) {
  std::string fingerprint;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto server = Start({{"TIDEWELL_HTTP_TLS", "auto"}});
    ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
    ASSERT_TRUE(WaitUntilAccepting(port_));
    const std::string shown = Fingerprint(*server);
    EXPECT_THAT(shown, MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
    // Run 0 stores the value and so compares it with itself; the real check is run 1, which must
    // show the same fingerprint from the same data directory.
    if (run == 0) fingerprint = shown;
    EXPECT_EQ(shown, fingerprint);
    EXPECT_EQ(FileMode(DataDir() + "/tls/key.pem"), 0600);
    // The self-signed certificate serves as its own authority, so the client is given the file the
    // server wrote. It can be read only after start-up has created it.
    auto health = FetchTls(static_cast<uint16_t>(port_), ReadFile(DataDir() + "/tls/cert.pem"),
                           "GET", "/health");
    ASSERT_TRUE(health) << "the certificate itself is trusted";
    EXPECT_EQ(health->status, 200);
    Stop(*server);
  }
}

TEST_F(HttpsTest, PlainHttpStaysAsItWas) {
  // Only the admin password is added to this empty list, so no TLS setting is passed.
  auto server = Start({});
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));
  // Checked after the listening record, by which point the HTTPS tests already find their
  // certificate record.
  EXPECT_THAT(server->Messages(), Not(::testing::Contains("https certificate")));
  auto health = Fetch(static_cast<uint16_t>(port_), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The client's page (a 404 in builds without the client) gets no HSTS.
  auto page = Fetch(static_cast<uint16_t>(port_), "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->Header("Strict-Transport-Security"));
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "/tls"));
  Stop(*server);
}

}  // namespace
}  // namespace tidewell::testing
