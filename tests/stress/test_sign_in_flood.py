"""A flood of parallel wrong sign-ins from a few addresses: the throttle
counts attempts in progress, so each address gets at most ten password
comparisons and the rest 429 at once, and the administrator signing in from
another address meanwhile is answered within a second. The figures go into
the suite's closing notes."""

import concurrent.futures
import http.client
import json
import os
import threading
import time

from harness import ADMIN_PASSWORD, ADMIN_USER, ServerTest, note

ATTEMPTS = 500
ADDRESSES = ["127.0.0.%d" % i for i in range(2, 7)]
FRESH_ADDRESS = "127.0.0.9"
PARALLEL = 100
# Failures an address may make within its window before it is refused.
FREE_FAILURES = 10
SIGN_IN_LIMIT = float(os.environ.get("STRESS_SIGN_IN_LIMIT", "1.0"))


class SignInFloodTest(ServerTest):
    def sign_in(self, address, username, password):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60,
                                          source_address=(address, 0))
        try:
            conn.request("POST", "/api/auth/login",
                         body=json.dumps({"username": username, "password": password}),
                         headers={"Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            return r.status
        finally:
            conn.close()

    def test_a_flood_gets_ten_comparisons_per_address_and_the_admin_still_signs_in(self):
        started = threading.Event()

        def guess(i):
            started.set()
            # Password spraying: every attempt a common name, a wrong password.
            return self.sign_in(ADDRESSES[i % len(ADDRESSES)], "user%d" % (i % 50), "guess-%d" % i)

        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            flood = [pool.submit(guess, i) for i in range(ATTEMPTS)]
            started.wait(10)
            time.sleep(0.05)  # the flood is under way
            begun = time.monotonic()
            admin = self.sign_in(FRESH_ADDRESS, ADMIN_USER, ADMIN_PASSWORD)
            admin_seconds = time.monotonic() - begun
            statuses = [f.result() for f in flood]

        compared = statuses.count(401)
        refused = statuses.count(429)
        note("sign-in flood: %d wrong passwords from %d addresses, %d in parallel: "
             "%d comparisons, %d answered 429; the admin's sign-in from a fresh address "
             "took %.0f ms (status %d)" % (ATTEMPTS, len(ADDRESSES), PARALLEL, compared, refused,
                                           admin_seconds * 1000, admin))
        self.assertEqual(compared + refused, ATTEMPTS, sorted(set(statuses)))
        self.assertLessEqual(compared, FREE_FAILURES * len(ADDRESSES))
        self.assertEqual(admin, 200)
        self.assertLess(admin_seconds, SIGN_IN_LIMIT)

        # Each address gets ten comparisons in all, the flood's included;
        # then it is refused, the right password too.
        for n, address in enumerate(ADDRESSES):
            failures = sum(1 for i, status in enumerate(statuses)
                           if i % len(ADDRESSES) == n and status == 401)
            while self.sign_in(address, "late%d" % failures, "wrong") == 401:
                failures += 1
            self.assertEqual(failures, FREE_FAILURES, address)
            self.assertEqual(self.sign_in(address, ADMIN_USER, ADMIN_PASSWORD), 429)
        with open(self.server.stderr_path, encoding="utf-8", errors="replace") as f:
            records = [json.loads(line) for line in f if '"too many failed logins"' in line]
        blamed = {a for r in records for a in r.get("addresses", [])}
        self.assertTrue(blamed, "no throttle record")
        self.assertLessEqual(blamed, set(ADDRESSES), "a record blames an address that never failed")
        self.assertIsNone(self.server.proc.poll(), "the server died")
