"""5,000 request bodies that are not JSON, sent to every endpoint that reads
a body: each is answered 400 and nothing is written."""

import http.client
import json
import os
import random
import threading

from harness import ServerTest, snapshot

COUNT = 5000
THREADS = 8

VALID = [
    b'{"name":"m","host":"h","port":22,"ssh_user":"u","wol_enabled":false}',
    b'{"name":"p","source_path":"/a","dest_path":"/b","direction":"push","enabled":true}',
    b'{"label":"k","generate":true}',
    b'{"username":"admin","password":"x"}',
    b'{"reason":"stop"}',
]

CLASSICS = [
    b"", b"{", b"}", b"[", b'{"name":}', b"{'name':'x'}", b"NaN", b'{"a":1,}', b"[1,2",
    b'{"a" 1}', b"\xff\xfe", b'{"a":"\\x"}', b'{"a":01}', b"{} {}", b'{"a":"\x01"}',
    b'{"a":tru}', b"nul", b'{"a":-}', b'{"a":1.}', b'{"a":.5}', b'{"a":"\xc3\x28"}',
    b"[" * 200000, b'{"a":' * 100000, b'{"name":"' + b"x" * 500000,
]

# Every endpoint that decodes a body; the update and action targets name
# rows that exist (made in setUp), so the body is what decides.
TARGETS = [
    ("POST", "/api/machines"),
    ("PUT", "/api/machines/1"),
    ("POST", "/api/ssh-keys"),
    ("POST", "/api/sync-pairs"),
    ("PUT", "/api/sync-pairs/1"),
    ("POST", "/api/auth/login"),
]


def is_json(body):
    if body.startswith(b"\xef\xbb\xbf"):
        return True  # a leading byte-order mark is read past by some decoders: not a test case
    try:
        json.loads(body.decode("utf-8"))
        return True
    except (UnicodeDecodeError, ValueError, RecursionError):
        return False


def invalid_bodies(rng, count):
    out = [b for b in CLASSICS if not is_json(b)]
    alphabet = b'{}[]",:\\ \t\n0123456789.-+eEtrufalsn\x00\x7f\xff\xc3'
    while len(out) < count:
        kind = rng.randrange(3)
        base = bytearray(rng.choice(VALID))
        if kind == 0:  # cut short
            body = bytes(base[:rng.randrange(len(base))])
        elif kind == 1:  # a few bytes changed, dropped or added
            for _ in range(rng.randrange(1, 4)):
                pos = rng.randrange(len(base) + 1)
                op = rng.randrange(3)
                if op == 0 and pos < len(base):
                    base[pos] = rng.choice(alphabet)
                elif op == 1 and pos < len(base):
                    del base[pos]
                else:
                    base.insert(pos, rng.choice(alphabet))
            body = bytes(base)
        else:  # noise
            body = bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 120)))
        if not is_json(body):
            out.append(body)
    return out[:count]


def files_under(path):
    found = set()
    for dirpath, _, names in os.walk(path):
        for n in names:
            found.add(os.path.relpath(os.path.join(dirpath, n), path))
    return found


class InvalidJsonTest(ServerTest):
    def test_invalid_bodies_are_refused_and_write_nothing(self):
        self.assertEqual(self.create_machine("kept").status, 201)
        self.assertEqual(self.create_local_pair("kept").status, 201)
        before = snapshot(self.server.db_path)
        files_before = files_under(self.data_dir)

        rng = random.Random(20260708)
        bodies = invalid_bodies(rng, COUNT)
        self.assertEqual(len(bodies), COUNT)
        work = [(TARGETS[i % len(TARGETS)], body) for i, body in enumerate(bodies)]
        wrong, lock = [], threading.Lock()

        def send(chunk):
            conn = self.server.connection(timeout=30)
            try:
                for (method, path), body in chunk:
                    try:
                        a = self.server.call(method, path, raw_body=body, conn=conn)
                    except (OSError, http.client.HTTPException) as e:
                        conn.close()
                        conn = self.server.connection(timeout=30)
                        a = None
                        err = repr(e)
                    if a is None or a.status != 400:
                        with lock:
                            wrong.append((method, path, body[:80],
                                          a.status if a else err, a.body[:200] if a else b""))
            finally:
                conn.close()

        threads = [threading.Thread(target=send, args=(work[i::THREADS],)) for i in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        self.assertEqual(wrong[:10], [], "%d of %d bodies not answered 400" % (len(wrong), COUNT))
        self.assertEqual(snapshot(self.server.db_path), before)
        self.assertEqual(files_under(self.data_dir) - files_before - {"app.db-shm", "app.db-wal"},
                         set())
        self.assertIsNone(self.server.proc.poll(), "the server died")
