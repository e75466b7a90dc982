"""Oversized header blocks and bodies are refused before they are used,
and the server goes on serving."""

import rawhttp
from harness import ServerTest, snapshot

MIB = 1 << 20


class LimitsTest(ServerTest):
    def request_head(self, method, path, extra=b""):
        return (method + b" " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                self.server.cookie.encode() + b"\r\n" + extra)

    def test_oversized_requests_are_refused(self):
        before = snapshot(self.server.db_path)
        cases = [
            # name, bytes sent, statuses accepted
            ("one huge header field",
             self.request_head(b"GET", b"/api/machines", b"X-Big: " + b"a" * (MIB + 1024) +
                               b"\r\n\r\n"), {431}),
            ("many header fields",
             self.request_head(b"GET", b"/api/machines",
                               b"".join(b"X-F%d: %s\r\n" % (i, b"b" * 100) for i in range(12000)) +
                               b"\r\n"), {431}),
            ("declared body over 1 MiB, never sent",
             self.request_head(b"POST", b"/api/machines",
                               b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
                               (MIB + 1)), {413}),
            ("chunked body over 1 MiB",
             self.request_head(b"POST", b"/api/machines",
                               b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n") +
             b"".join(b"10000\r\n" + b" " * 0x10000 + b"\r\n" for _ in range(24)) + b"0\r\n\r\n",
             {413}),
            ("request line over 1 MiB",
             b"GET /" + b"x" * (MIB + 10) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {400, 414, 431}),
        ]
        for name, data, statuses in cases:
            with self.subTest(name):
                s = rawhttp.connect(self.server.port)
                try:
                    rawhttp.send_all(s, data)  # the server may stop reading part-way
                    status, raw = rawhttp.read_answer(s)
                    self.assertIn(status, statuses, raw[:200])
                    self.assertTrue(rawhttp.closed_by_peer(s), "connection left open")
                finally:
                    s.close()
                self.assertEqual(self.server.call("GET", "/health").status, 200)

        # A body just under the limit is read and judged as usual.
        body = b'{"name":"' + b"n" * (MIB - 200) + b'","host":"h","port":22}'
        a = self.server.call("POST", "/api/machines", raw_body=body)
        self.assertEqual(a.status, 201, a.body[:200])
        self.assertEqual(len(snapshot(self.server.db_path)["machines"]),
                         len(before["machines"]) + 1)
        self.assertIsNone(self.server.proc.poll(), "the server died")
