"""SIGKILL while ten sync pairs run and creates are being written: no rsync
outlives the server; after a restart on the same data directory the
database is intact, every create that was answered is there, the runs the
crash cut off are ended as cancelled, and the server works again."""

import http.client
import os
import threading

from harness import ServerTest, integrity_check, wait_until

PAIRS = 10
WRITERS = 4
ANSWERED_BEFORE_KILL = 300


class CrashTest(ServerTest):
    # Each run prints its lines at once and then goes quiet, as rsync does
    # while it moves a big file: the runs are still going when the server is
    # killed, and must end with it.
    server_env = {"FAKE_RSYNC_LINES": "80", "FAKE_RSYNC_DELAY": "0.01", "FAKE_RSYNC_QUIET": "20"}

    def start_runs(self):
        pair_ids, job_ids = [], []
        for i in range(PAIRS):
            a = self.create_local_pair("crash-%d" % i)
            self.assertEqual(a.status, 201, a.body)
            pair_ids.append(a.json()["id"])
        for pid in pair_ids:
            a = self.server.call("POST", "/api/sync-pairs/%d/run" % pid)
            self.assertEqual(a.status, 201, a.body)
            job_ids.append(a.json()["id"])

        def all_running_with_output():
            for jid in job_ids:
                if self.server.call("GET", "/api/jobs/%d" % jid).json()["status"] != "running":
                    return False
                if not self.server.call("GET", "/api/jobs/%d/log" % jid).json():
                    return False
            return True

        wait_until(all_running_with_output, 30, "ten runs with stored output")
        return pair_ids, job_ids

    def write_machines(self, answered, lock, stop, n):
        conn = self.server.connection(timeout=10)
        try:
            i = 0
            while not stop.is_set():
                name = "crash-m-%d-%d" % (n, i)
                i += 1
                try:
                    a = self.create_machine(name, conn=conn)
                except (OSError, http.client.HTTPException):
                    return  # the server is gone
                if a.status == 201:
                    with lock:
                        answered.append((a.json()["id"], name))
        finally:
            conn.close()

    def fake_rsyncs(self):
        """The fake rsync processes of this test's runs (their arguments name
        its scratch folder)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if any(a.endswith(b"fake-bin/rsync") for a in args) and \
                    any(a.startswith(self.tmp.name.encode()) for a in args):
                found.append(int(pid))
        return found

    def test_sigkill_during_runs_and_writes_loses_no_answered_create(self):
        pair_ids, job_ids = self.start_runs()
        self.assertEqual(len(self.fake_rsyncs()), PAIRS)

        answered, lock, stop = [], threading.Lock(), threading.Event()
        writers = [threading.Thread(target=self.write_machines, args=(answered, lock, stop, n))
                   for n in range(WRITERS)]
        for w in writers:
            w.start()
        try:
            wait_until(lambda: len(answered) >= ANSWERED_BEFORE_KILL, 60,
                       "%d answered creates" % ANSWERED_BEFORE_KILL)
            self.server.kill()
        finally:
            stop.set()
            for w in writers:
                w.join(30)
        with lock:
            answered = list(answered)

        self.assertEqual(integrity_check(self.server.db_path), [("ok",)])
        wait_until(lambda: not self.fake_rsyncs(), 10, "no rsync to outlive the server")

        self.server.start()
        self.assertEqual(integrity_check(self.server.db_path), [("ok",)])
        self.server.login()
        for mid, name in answered:
            a = self.server.call("GET", "/api/machines/%d" % mid)
            self.assertEqual(a.status, 200, "answered create %d (%s) lost" % (mid, name))
            self.assertEqual(a.json()["name"], name)
        listed = {m["id"] for m in self.server.call("GET", "/api/machines").json()}
        self.assertTrue({mid for mid, _ in answered} <= listed)
        for pid in pair_ids:
            self.assertEqual(self.server.call("GET", "/api/sync-pairs/%d" % pid).status, 200)
        for jid in job_ids:
            a = self.server.call("GET", "/api/jobs/%d" % jid)
            self.assertEqual(a.status, 200)
            self.assertEqual((a.json()["status"], a.json()["error_code"]),
                             ("cancelled", "cancelled_shutdown"))

        # It works again: writes are answered and a pair runs to its end.
        a = self.create_machine("after-restart")
        self.assertEqual(a.status, 201, a.body)
        a = self.server.call("POST", "/api/sync-pairs/%d/run" % pair_ids[0])
        self.assertEqual(a.status, 201, a.body)
        job = a.json()["id"]
        wait_until(lambda: self.server.call("GET", "/api/jobs/%d" % job).json()["status"]
                   == "running", 30, "a run after the restart")
