"""A bounded load run: wrk at 256 keep-alive connections (by default)
across the API (bench/load_mix.lua: lists, single rows, job pages and logs,
the signed-in user, the server key, an update) with a valid cookie. No request may fail,
and the server must still shut down in order afterwards. Figures, resident
memory included, come from bench/load_bench.sh."""

import os
import re
import shutil
import subprocess
import unittest

from harness import ServerTest, wait_until

SECONDS = int(os.environ.get("STRESS_LOAD_SECONDS", "20"))
CONNECTIONS = int(os.environ.get("STRESS_LOAD_CONNECTIONS", "256"))
# A request unanswered this long counts as failed. Sanitizer builds of the
# server, many times slower, are given longer (scripts/test-sanitizers.sh).
REQUEST_TIMEOUT = int(os.environ.get("STRESS_LOAD_TIMEOUT", "10"))
MIX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "load_mix.lua")


class LoadTest(ServerTest):
    server_env = {"FAKE_RSYNC_LINES": "60", "FAKE_RSYNC_DELAY": "0"}

    def setUp(self):
        if shutil.which("wrk") is None:
            raise unittest.SkipTest("wrk is not installed (Debian package wrk)")
        super().setUp()

    def seed(self):
        for i in range(10):
            self.assertEqual(self.create_machine("load-%d" % i).status, 201)
            self.assertEqual(self.create_local_pair("load-%d" % i).status, 201)
        for i in range(2):
            a = self.server.call("POST", "/api/ssh-keys", {"label": "k%d" % i, "generate": True})
            self.assertEqual(a.status, 201, a.body)
        jobs = [self.server.call("POST", "/api/sync-pairs/%d/run" % (i + 1)).json()["id"]
                for i in range(10)]

        def finished():
            return all(self.server.call("GET", "/api/jobs/%d" % j).json()["status"] == "success"
                       for j in jobs)

        wait_until(finished, 60, "the seeded runs to succeed")

    def test_no_request_fails_under_load(self):
        self.seed()
        r = subprocess.run(
            ["wrk", "-t4", "-c%d" % CONNECTIONS, "-d%ds" % SECONDS, "--timeout", "%ds" % REQUEST_TIMEOUT,
             "-s", MIX, "http://127.0.0.1:%d" % self.server.port],
            env=dict(os.environ, LOAD_COOKIE=self.server.cookie),
            capture_output=True, text=True, timeout=SECONDS + 60)
        self.assertEqual(r.returncode, 0, r.stderr)
        report = r.stdout
        total = re.search(r"(\d+) requests in", report)
        self.assertIsNotNone(total, report)
        self.assertGreater(int(total.group(1)), 0, report)
        self.assertNotIn("Non-2xx or 3xx responses", report)
        errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                           report)
        self.assertIsNone(errors, report)
        self.assertIsNone(self.server.proc.poll(), "the server died under load")
        self.assertEqual(self.server.call("GET", "/health").status, 200)
