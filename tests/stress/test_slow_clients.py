"""Clients that never finish: header fields trickled a byte at a time,
bodies that stop short, connections that send nothing. The server's read
time-out cuts each of them off while it keeps serving everyone else."""

import selectors
import socket
import time

import rawhttp
from harness import ServerTest, snapshot

# The server's read time-out is 30 s; each slow client gets this long in all
# before the test gives up on the server cutting it off.
GIVE_UP_AFTER = 50
TRICKLE_INTERVAL = 0.5
PER_KIND = 20


class SlowClientTest(ServerTest):
    def slow_clients(self):
        cookie = self.server.cookie.encode()
        body_head = (b"POST /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                     b"\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n")
        kinds = {
            # header fields that never end
            "trickled headers": (b"", b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
                                 b"a" * 10000),
            # a body that never completes
            "unfinished body": (body_head, b'{"name":"slow","host":"h","port":22' + b" " * 1000),
            # nothing at all
            "silent": (b"", b""),
        }
        clients = []
        for kind, (first, trickle) in kinds.items():
            for _ in range(PER_KIND):
                s = rawhttp.connect(self.server.port)
                if first:
                    s.sendall(first)
                s.setblocking(False)
                clients.append({"kind": kind, "sock": s, "rest": trickle, "closed_at": None})
        return clients

    def test_slow_clients_are_cut_off_while_others_are_served(self):
        before = snapshot(self.server.db_path)
        clients = self.slow_clients()
        started = time.monotonic()
        sel = selectors.DefaultSelector()
        for c in clients:
            sel.register(c["sock"], selectors.EVENT_READ, c)
        served, next_trickle, next_probe = 0, started, started
        open_clients = len(clients)
        while open_clients and time.monotonic() - started < GIVE_UP_AFTER:
            now = time.monotonic()
            if now >= next_trickle:  # one more byte from every client that has some left
                for c in clients:
                    if c["closed_at"] is None and c["rest"]:
                        try:
                            c["sock"].send(c["rest"][:1])
                            c["rest"] = c["rest"][1:]
                        except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                            pass
                next_trickle = now + TRICKLE_INTERVAL
            if now >= next_probe:  # everyone else is still served
                a = self.server.call("GET", "/api/machines", timeout=5)
                self.assertEqual(a.status, 200)
                served += 1
                next_probe = now + 1
            for key, _ in sel.select(timeout=0.1):
                c = key.data
                try:
                    data = c["sock"].recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except ConnectionResetError:
                    data = b""
                if not data:
                    c["closed_at"] = time.monotonic() - started
                    sel.unregister(c["sock"])
                    c["sock"].close()
                    open_clients -= 1
        for c in clients:
            if c["closed_at"] is None:
                c["sock"].close()

        still_open = [c["kind"] for c in clients if c["closed_at"] is None]
        self.assertEqual(still_open, [], "not cut off within %d s" % GIVE_UP_AFTER)
        self.assertGreater(served, 0)
        self.assertEqual(snapshot(self.server.db_path), before, "an unfinished body was used")
        self.assertIsNone(self.server.proc.poll(), "the server died")
