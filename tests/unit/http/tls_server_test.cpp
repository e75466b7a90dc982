// The server over TLS: the same routes, streams and limits as plain HTTP,
// plain HTTP on the TLS port answered, the handshake bounded by the read
// time-out, certificates loaded and reloaded from files, and the
// self-signed certificate made once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/self_signed.h"
#include "http/server.h"
#include "http/stream.h"
#include "http/tls.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "unit/http/raw_client.h"
#include "unit/http/test_server.h"

namespace tidewell::http {
namespace {

using namespace std::chrono_literals;
using testing::FetchTls;
using ::testing::HasSubstr;
using testing::RawClient;
using testing::ScratchDir;

// A certificate for 127.0.0.1 from a fresh authority, in files.
struct CertFiles {
  // The PEM texts themselves. The authority's part, caPem, is what clients are given to trust; the
  // two strings below are the paths the server loads from.
  testing::TestCertificates pems;
  std::string cert, key;
};

// Writes a new pair into the directory. The same prefix gives the same file names, so a second
// call overwrites the first pair, which is how the reload test renews a certificate. Each call
// also brings a new authority, so clients need the caPem that belongs to the pair.
CertFiles WriteCertificates(const ScratchDir& dir, long serial, const std::string& prefix = "") {
  CertFiles f{testing::MakeCertificates("127.0.0.1", serial), "", ""};
  f.cert = dir.Write(prefix + "cert.pem", f.pems.certPem);
  f.key = dir.Write(prefix + "key.pem", f.pems.keyPem);
  return f;
}

// Uses EXPECT because ASSERT returns without a value and works only in void functions; a failed
// load is recorded and gives null.
std::shared_ptr<TlsIdentity> LoadOrFail(const CertFiles& f) {
  auto tls = TlsIdentity::Load(f.cert, f.key);
  EXPECT_TRUE(tls) << tls.error().message();
  return tls ? *tls : nullptr;
}

// The /events route captures the shared pointer by value, so the Wakeup lives as long as the
// routes, and a test can keep its own copy to trigger events.
Router TlsRouter(std::shared_ptr<Wakeup> wake) {
  Router r;
  r.Get("/health", [](Request& req, Response& res) { res.Write(req.tls ? "ok tls" : "ok plain"); });
  r.Post("/echo", [](Request& req, Response& res) { res.Write(req.body); });
  // The 16-byte limit belongs to this group; /echo, registered on the outer router, keeps the
  // server's larger default.
  Router& small = r.Group();
  small.LimitBody(16);
  small.Post("/small", [](Request& req, Response& res) { res.Write(req.body); });
  GetStream(r, "/events", [wake](Request&, StreamWriter& out) -> Task<void> {
    out.response().headers().Set("Content-Type", "text/event-stream");
    out.response().Write(": hello\n\n");
    co_await out.Flush();
    // The loop goes on only while waits end in a wakeup; a time-out or a departed client ends the
    // stream, as does a Flush that fails.
    for (int n = 1; co_await out.Wait(*wake, 60s) == WaitResult::kWoken; ++n) {
      out.response().Write("data: " + std::to_string(n) + "\n\n");
      if (!co_await out.Flush()) co_return;
    }
  });
  // Returns right after one event, which gives a test a stream that is ended by the server.
  GetStream(r, "/once", [](Request&, StreamWriter& out) -> Task<void> {
    out.response().headers().Set("Content-Type", "text/event-stream");
    out.response().Write("data: only\n\n");
    co_await out.Flush();
  });
  return r;
}

class TlsServerTest : public ::testing::Test {
 protected:
  // Loads the pair from disk on each call, so every server gets an identity of its own.
  ServerOptions Options() {
    ServerOptions opt;
    opt.tls = LoadOrFail(files_);
    return opt;
  }

  // Must stay declared before files_, whose initialiser writes into this directory; members are
  // initialised in order of declaration.
  ScratchDir dir_{"tw-tls-"};
  CertFiles files_ = WriteCertificates(dir_, 2);
  std::shared_ptr<Wakeup> wake_ = std::make_shared<Wakeup>();
};

TEST_F(TlsServerTest, RoutesAndStreamsOverTls) {
  testing::TestServer srv(TlsRouter(wake_), Options());
  auto health = FetchTls(srv.port(), files_.pems.caPem, "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok tls") << "the handler sees the request came over TLS";

  RawClient keepAlive(srv.port(), files_.pems.caPem);
  // One connection carries both bodies. The second, at 200000 bytes, does not fit in one TLS
  // record of at most 16 KiB and needs at least 13, so it has to be put together again.
  for (const std::string& body : {std::string("one"), std::string(200000, 'x')}) {
    ASSERT_TRUE(keepAlive.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body));
    auto echoed = keepAlive.Read();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, body);
  }

  RawClient events(srv.port(), files_.pems.caPem);
  ASSERT_TRUE(events.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Waiting for the greeting makes sure the handler is running before the first wakeup is sent.
  ASSERT_TRUE(events.ReadUntil(": hello", 5s));
  wake_->Notify();
  EXPECT_TRUE(events.ReadUntil("data: 1\n\n", 5s));
  wake_->Notify();
  EXPECT_TRUE(events.ReadUntil("data: 2\n\n", 5s));
}

TEST_F(TlsServerTest, AStreamThatEndsClosesTheConnection) {
  testing::TestServer srv(TlsRouter(wake_), Options());
  RawClient c(srv.port(), files_.pems.caPem);
  ASSERT_TRUE(c.Send("GET /once HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "data: only\n\n");
  // The request allowed keep-alive, yet the connection ends with the stream.
  EXPECT_TRUE(c.WaitClosed(5s));
}

TEST_F(TlsServerTest, ShutdownDoesNotWaitForASilentClient) {
  auto srv = std::make_unique<testing::TestServer>(TlsRouter(wake_), Options());
  // No authority is passed, so this client opens a bare TCP connection and starts no handshake.
  RawClient silent(srv->port());
  std::this_thread::sleep_for(50ms);  // accepted, waiting for its first bytes
  const auto start = std::chrono::steady_clock::now();
  srv.reset();  // shuts down within 5 s or fails
  // The bound is well under the 5 s that shutdown is allowed, so a server that sat out the silent
  // client would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(TlsServerTest, OldProtocolsAreRefused) {
  testing::TestServer srv(TlsRouter(wake_), Options());
  for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    SCOPED_TRACE(version);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          &SSL_CTX_free);
    // Current OpenSSL disables TLS 1.0 and 1.1 above security level 0. Without this line the
    // client itself could give up, and the test would pass whatever the server does.
    SSL_CTX_set_security_level(ctx.get(), 0);
    // Setting the lowest and the highest version to the same value leaves the client no newer
    // protocol to fall back on.
    SSL_CTX_set_min_proto_version(ctx.get(), version);
    SSL_CTX_set_max_proto_version(ctx.get(), version);
    RawClient tcp(srv.port());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    // The SSL object borrows the socket and does not close it; the descriptor still belongs to
    // tcp, which is declared earlier and so is destroyed later.
    SSL_set_fd(ssl.get(), tcp.fd());
    // SSL_connect returns 1 only for a completed handshake; any other value counts as a refusal.
    EXPECT_NE(SSL_connect(ssl.get()), 1);
  }
}

TEST_F(TlsServerTest, PlainHttpOnTheTlsPortIsAnswered) {
  testing::TestServer srv(TlsRouter(wake_), Options());
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"client page", "GET /machines?x=1 HTTP/1.1\r\nHost: nas:8443\r\n\r\n", 301,
       "https://nas:8443/machines?x=1"},
      {"root", "GET / HTTP/1.1\r\nHost: 192.168.1.5:8443\r\n\r\n", 301,
       "https://192.168.1.5:8443/"},
      {"asset by HEAD", "HEAD /assets/a.js HTTP/1.1\r\nHost: nas\r\n\r\n", 301,
       "https://nas/assets/a.js"},
      {"api", "GET /api/machines HTTP/1.1\r\nHost: nas\r\n\r\n", 400, ""},
      {"health", "GET /health HTTP/1.1\r\nHost: nas\r\n\r\n", 400, ""},
      {"sign-in", "POST /api/auth/login HTTP/1.1\r\nHost: nas\r\nContent-Length: 2\r\n\r\n{}", 400,
       ""},
      {"odd host", "GET / HTTP/1.1\r\nHost: a\"b\r\n\r\n", 400, ""},
      {"no host", "GET / HTTP/1.0\r\n\r\n", 400, ""},
      {"not http", "hello\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(srv.port());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // A missing Location counts as empty, so the 400 rows also fail if a redirect target turns up.
    EXPECT_EQ(r->Header("Location").value_or(""), c.location);
    EXPECT_TRUE(client.WaitClosed(5s));
  }
  // The status does not show whether the answer helps the user, so the raw bytes up to the close
  // are collected and searched for a pointer to https.
  std::string hint;
  RawClient api(srv.port());
  ASSERT_TRUE(api.Send("GET /api/jobs HTTP/1.1\r\nHost: nas\r\n\r\n"));
  EXPECT_TRUE(api.WaitClosed(5s, &hint));
  EXPECT_THAT(hint, HasSubstr("https://"));
}

TEST_F(TlsServerTest, SilentAndStalledHandshakesEndAtTheReadTimeout) {
  ServerOptions opt = Options();
  opt.readTimeout = 300ms;
  testing::TestServer srv(TlsRouter(wake_), std::move(opt));
  // The first client sends nothing, the second begins a handshake and stops. The length 6 has to
  // be given because the text contains a zero byte; from the literal alone the string would end
  // after four bytes.
  for (std::string sent : {std::string(), std::string("\x16\x03\x01\x02\x00\x01", 6)}) {
    SCOPED_TRACE(sent.size());
    RawClient client(srv.port());
    if (!sent.empty()) {
      ASSERT_TRUE(client.Send(sent));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitClosed(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
}

// Beast keeps each field in at most 65,535 bytes; this one is past the
// server's 64 KiB header limit on its own.
const std::string kHugeField(65534, 'a');

TEST_F(TlsServerTest, HeaderTargetAndBodyLimitsHoldOverTls) {
  testing::TestServer srv(TlsRouter(wake_), Options());
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The numbers sit just past different limits: a target of 9008 bytes, 17 bytes against the
  // group's 16, and 2000000 against the default of 1048576. The chunk size 20 is hexadecimal for
  // the 32 bytes that follow.
  const std::vector<Case> cases = {
      {"header field", "GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + kHugeField + "\r\n\r\n", 431},
      {"target", "GET /health?" + std::string(9000, 'q') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
      {"declared body", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n", 413},
      {"declared body sent whole before reading",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n" +
           std::string(2000000, 'b'),
       413},
      {"route's limit",
       "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'z'), 413},
      {"chunked past the route's limit",
       "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" +
           std::string(32, 'x') + "\r\n0\r\n\r\n",
       413},
      {"bad request", "GET /health HTTP/1.1\r\nHost: t\r\nBad Field\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(srv.port(), files_.pems.caPem);
    // The row that sends its whole body does not read until 2000000 bytes are written. The server
    // has to go on taking in data after it has decided to refuse; closing with unread data could
    // reset the connection and lose the answer.
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_TRUE(client.WaitClosed(5s));
    // A new connection after each refusal shows that the failure stayed with the one client.
    auto after = FetchTls(srv.port(), files_.pems.caPem, "GET", "/health");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
  }
}

TEST_F(TlsServerTest, ReloadServesTheNewCertificateAndKeepsTheOldOnABadPair) {
  ServerOptions opt = Options();
  // Keeps a second reference to the identity the server uses, since opt is moved away next; Reload
  // on it changes what the running server presents.
  std::shared_ptr<TlsIdentity> tls = opt.tls;
  testing::TestServer srv(TlsRouter(wake_), std::move(opt));
  const std::string firstCa = files_.pems.caPem;
  {
    RawClient c(srv.port(), firstCa);
    // Serials are compared as hexadecimal text: 2 reads as "02" and 0x1234 as "1234".
    EXPECT_EQ(c.PeerSerial(), "02");
  }
  EXPECT_EQ(tls->Info().serial, "02");

  RawClient before(srv.port(), firstCa);  // a connection made before the renewal
  const CertFiles renewed = WriteCertificates(dir_, 0x1234);  // over the same files
  ASSERT_TRUE(tls->Reload());
  const std::string& renewedCa = renewed.pems.caPem;
  {
    // This client trusts only the new authority, so the handshake itself would fail if the old
    // certificate were still presented.
    RawClient c(srv.port(), renewedCa);
    EXPECT_EQ(c.PeerSerial(), "1234");
  }
  EXPECT_EQ(tls->Info().serial, "1234");
  ASSERT_TRUE(before.Send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto old = before.Read();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 200) << "a connection keeps the certificate of its handshake";

  // A key that belongs to another certificate: the renewed pair stays.
  dir_.Write("key.pem", testing::MakeCertificates("127.0.0.1", 7).keyPem);
  // The disk now holds the renewed certificate beside a key made for another one. Reload has to
  // compare the two before it replaces anything.
  auto bad = tls->Reload();
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr(files_.key));
  EXPECT_THAT(bad.error().message(), HasSubstr("does not match"));
  // The files still do not match at this point, so the new handshake shows that the server works
  // from the pair it holds in memory.
  RawClient after(srv.port(), renewedCa);
  EXPECT_EQ(after.PeerSerial(), "1234");
  EXPECT_EQ(tls->Info().serial, "1234");
}

TEST(TlsIdentityTest, BadFilesAreRefusedWithTheFileAndTheReason) {
  ScratchDir dir("tw-tls-bad-");
  const CertFiles good = WriteCertificates(dir, 2);
  const std::string otherKey = dir.Write("other-key.pem", testing::MakeCertificates("x").keyPem);
  const std::string garbage = dir.Write("garbage.pem", "not a pem file\n");
  const std::string missing = dir.path() + "/missing.pem";
  struct Case {
    const char* name;
    std::string cert, key, file, reason;
  };
  // Each row names the file that must be blamed and a part of the reason. In the swapped row both
  // files are wrong, and the one given as the certificate is reported, so good.key is the file
  // expected in the message.
  const std::vector<Case> cases = {
      {"missing certificate", missing, good.key, missing, "no such file"},
      {"missing key", good.cert, missing, missing, "no such file"},
      {"certificate not PEM", garbage, good.key, garbage, "tls certificate file"},
      {"key not PEM", good.cert, garbage, garbage, "tls key file"},
      {"key of another certificate", good.cert, otherKey, otherKey, "does not match"},
      {"the two swapped", good.key, good.cert, good.key, "tls certificate file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = TlsIdentity::Load(c.cert, c.key);
    ASSERT_FALSE(tls);
    EXPECT_THAT(tls.error().message(), HasSubstr(c.file));
    EXPECT_THAT(tls.error().message(), HasSubstr(c.reason));
  }
  auto loaded = TlsIdentity::Load(good.cert, good.key);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Thirty-one pairs followed by a colon and one without make 32 bytes, the length of a SHA-256
  // digest, in upper-case hexadecimal.
  EXPECT_THAT((*loaded)->Info().fingerprint,
              ::testing::MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
}

TEST(SelfSignedTest, MadeOnceWithAPrivateKeyAndTrustedAsItIs) {
  ScratchDir dir("tw-tls-self-");
  const std::string tlsDir = dir.path() + "/tls";
  // The tls directory has not been created here, so this call has to make it as well as the two
  // files; the modes checked below cover both.
  auto files = EnsureSelfSigned(tlsDir);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->certFile, tlsDir + "/cert.pem");
  EXPECT_EQ(files->keyFile, tlsDir + "/key.pem");
  EXPECT_EQ(testing::FileMode(files->keyFile), 0600);
  EXPECT_EQ(testing::FileMode(tlsDir), 0700);
  auto first = TlsIdentity::Load(files->certFile, files->keyFile);
  ASSERT_TRUE(first) << first.error().message();
  const CertificateInfo info = (*first)->Info();
  // This compares text, not dates, and works because the date begins with a four-digit year.
  EXPECT_GE(info.notAfter, "2036") << "valid for ten years";

  auto again = EnsureSelfSigned(tlsDir);
  ASSERT_TRUE(again) << again.error().message();
  auto second = TlsIdentity::Load(again->certFile, again->keyFile);
  ASSERT_TRUE(second);
  // Equal fingerprints mean the same certificate. A new one on each start would break the trust a
  // user has already given it.
  EXPECT_EQ((*second)->Info().fingerprint, info.fingerprint) << "kept, not made again";

  // The certificate itself is what a user trusts; it names 127.0.0.1.
  ServerOptions opt;
  opt.tls = *second;
  testing::TestServer srv(TlsRouter(std::make_shared<Wakeup>()), std::move(opt));
  // The certificate file doubles as the client's authority, which works because a self-signed
  // certificate is its own issuer.
  auto health = FetchTls(srv.port(), testing::ReadFile(files->certFile), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST(SelfSignedTest, ACertificateWithoutItsKeyIsNotReplaced) {
  ScratchDir dir("tw-tls-half-");
  // Sets up half a pair: a certificate with no key.pem beside it. Its content does not matter, as
  // the missing key alone must stop the call.
  const std::string cert = dir.Write("tls/cert.pem", "kept\n");
  auto files = EnsureSelfSigned(dir.path() + "/tls");
  ASSERT_FALSE(files);
  EXPECT_THAT(files.error().message(), HasSubstr("has no key"));
  // The refusal must leave the existing file untouched, since it may be a certificate the user put
  // there.
  EXPECT_EQ(testing::ReadFile(cert), "kept\n");
}

}  // namespace
}  // namespace tidewell::http
