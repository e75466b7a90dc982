"""A hostile neighbour on the LAN: header fields just past what the HTTP
library can hold, bodies built to make parsing quadratic, forged cookies,
guessed passwords, bodies on gated paths, cross-site forms and one client
opening hundreds of connections. The server answers each as stated and
stays up for everyone else."""

import json
import socket
import time

import rawhttp
from harness import ADMIN_PASSWORD, ADMIN_USER, ServerTest

MIB = 1 << 20
FIELD = b"a" * 65534  # the first field length that used to abort the process


class HostileTest(ServerTest):
    def exchange(self, data):
        s = rawhttp.connect(self.server.port, tls=self.server.tls_context())
        try:
            rawhttp.send_all(s, data)
            return rawhttp.read_answer(s)
        finally:
            s.close()

    def assert_alive(self):
        self.assertIsNone(self.server.proc.poll(), "the server died:\n" + self.server.log())
        self.assertEqual(self.server.call("GET", "/health", auth=False).status, 200)

    def test_oversized_header_fields_are_refused_without_a_crash(self):
        get = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        cases = [
            ("value", get + b"X-Big: " + FIELD + b"\r\n\r\n"),
            ("name", get + FIELD + b": v\r\n\r\n"),
            ("host", b"GET /health HTTP/1.1\r\nHost: " + FIELD + b"\r\n\r\n"),
            ("cookie", get + b"Cookie: tw_token=" + FIELD + b"\r\n\r\n"),
            ("http/1.0", b"GET /health HTTP/1.0\r\nX-Big: " + FIELD + b"\r\n\r\n"),
            ("second request", get + b"\r\n" + get + b"X-Big: " + FIELD + b"\r\n\r\n"),
            ("chunked trailer",
             b"POST /api/auth/logout HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-T: " + FIELD + b"\r\n\r\n"),
        ]
        for name, data in cases:
            with self.subTest(name):
                status, raw = self.exchange(data)
                self.assertIn(status, {200, 204, 431}, raw[:200])
                self.assertNotIn(b"HTTP/1.1 500", raw)
                self.assert_alive()

    def test_long_targets_get_414(self):
        for length in (8 * 1024 + 1, 64 * 1024, MIB):
            with self.subTest(length):
                status, raw = self.exchange(b"GET /health?" + b"q" * length +
                                            b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                self.assertEqual(status, 414, raw[:200])
        self.assert_alive()

    def test_bodies_of_many_keys_are_refused_and_forged_cookies_rejected(self):
        body = b"{" + b",".join(b'"k%d":0' % i for i in range(95000)) + b"}"
        self.assertLess(len(body), MIB)
        self.assertGreater(len(body), MIB * 9 // 10)
        a = self.server.call("POST", "/api/machines", raw_body=body)
        self.assertEqual(a.status, 400, a.body[:200])
        a = self.server.call("POST", "/api/auth/login", raw_body=body, auth=False)
        self.assertEqual(a.status, 413, a.body[:200])
        forged = b"eyJhbGciOiJIUzI1NiJ9." + b"A" * 60000 + b".sig"
        status, raw = self.exchange(b"GET /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    b"Cookie: tw_token=" + forged + b"\r\n\r\n")
        self.assertEqual(status, 401, raw[:200])
        self.assert_alive()

    def test_gated_paths_refuse_before_the_body_is_sent(self):
        s = rawhttp.connect(self.server.port)
        try:
            rawhttp.send_all(s, b"POST /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                b"Content-Type: application/json\r\nContent-Length: %d\r\n"
                                b"Expect: 100-continue\r\n\r\n" % (MIB - 1))
            status, raw = rawhttp.read_answer(s)
            self.assertEqual(status, 401, raw[:200])
            self.assertNotIn(b"100 Continue", raw)
        finally:
            s.close()

    def test_guessing_passwords_is_throttled_and_logged_once(self):
        for i in range(10):
            a = self.server.call("POST", "/api/auth/login",
                                 {"username": ADMIN_USER, "password": "guess-%d" % i}, auth=False)
            self.assertEqual(a.status, 401)
        a = self.server.call("POST", "/api/auth/login",
                             {"username": ADMIN_USER, "password": ADMIN_PASSWORD}, auth=False)
        self.assertEqual(a.status, 429)
        records = [json.loads(line) for line in self.server.log().splitlines()
                   if line.startswith("{") and "too many failed logins" in line]
        self.assertEqual(len(records), 1, self.server.log())
        self.assertEqual(records[0]["level"], "WARN")
        self.assertEqual(records[0]["username"], ADMIN_USER)
        self.assertEqual(records[0]["address"], "127.0.0.1")
        self.assertNotIn("guess-", self.server.log())
        # Everyone already signed in goes on working.
        self.assertEqual(self.server.call("GET", "/api/machines").status, 200)

    def test_cross_site_forms_are_refused(self):
        cookie = self.server.cookie.encode()
        form = b'{"name":"m","host":"127.0.0.1","port":22}'
        for name, extra, want in [
            ("text/plain form", b"Content-Type: text/plain\r\n", 415),
            ("form-encoded", b"Content-Type: application/x-www-form-urlencoded\r\n", 415),
            ("another port of the same host",
             b"Content-Type: application/json\r\nOrigin: http://127.0.0.1:1\r\n", 403),
            ("another site", b"Content-Type: application/json\r\nOrigin: http://evil.test\r\n", 403),
        ]:
            with self.subTest(name):
                status, raw = self.exchange(
                    b"POST /api/machines HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\n%s"
                    b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" %
                    (self.server.port, cookie, extra, len(form), form))
                self.assertEqual(status, want, raw[:300])
        self.assertEqual(self.server.call("GET", "/api/machines").json(), [])

    def test_one_client_cannot_take_every_connection(self):
        held, refused = [], 0
        try:
            for _ in range(300):
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
                held.append(s)
            time.sleep(0.5)
            for s in held:
                s.setblocking(False)
                try:
                    if s.recv(4096).startswith(b"HTTP/1.1 429"):
                        refused += 1
                except (BlockingIOError, ConnectionResetError):
                    pass
        finally:
            for s in held:
                s.close()
        self.assertGreaterEqual(refused, 300 - 256)
        self.assertLessEqual(refused, 300 - 256 + 2)  # the harness's own connection may count
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if self.server.call("GET", "/health", auth=False, timeout=2).status == 200:
                    break
            except OSError:
                pass
            time.sleep(0.2)
        self.assert_alive()


class HostileOverTlsTest(ServerTest):
    """The same limits with http.tls: auto, each request over TLS."""

    server_env = {"TIDEWELL_HTTP_TLS": "auto"}
    exchange = HostileTest.exchange
    assert_alive = HostileTest.assert_alive
    test_oversized_header_fields_are_refused_without_a_crash = (
        HostileTest.test_oversized_header_fields_are_refused_without_a_crash)
    test_long_targets_get_414 = HostileTest.test_long_targets_get_414
    test_bodies_of_many_keys_are_refused_and_forged_cookies_rejected = (
        HostileTest.test_bodies_of_many_keys_are_refused_and_forged_cookies_rejected)
    test_cross_site_forms_are_refused = HostileTest.test_cross_site_forms_are_refused

    def test_plain_http_on_the_tls_port_is_answered(self):
        s = rawhttp.connect(self.server.port)
        try:
            rawhttp.send_all(s, b"GET /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            status, raw = rawhttp.read_answer(s)
            self.assertEqual(status, 400, raw[:200])
            self.assertIn(b"https://", raw)
        finally:
            s.close()
        self.assert_alive()
