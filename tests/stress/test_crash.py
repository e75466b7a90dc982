"""SIGKILL while ten sync pairs run and creates are being written: after a
restart on the same data directory the database is intact, every create
that was answered is there, and the server works again."""

import http.client
import threading

from harness import ServerTest, integrity_check, wait_until

PAIRS = 10
WRITERS = 4
ANSWERED_BEFORE_KILL = 300


class CrashTest(ServerTest):
    # Each run prints its lines at once and then goes quiet, as rsync does
    # while it moves a big file: a run still going when the server is killed
    # outlives it, and must not keep anything of the server's (its listening
    # socket above all) from the restarted one.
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

    def test_sigkill_during_runs_and_writes_loses_no_answered_create(self):
        pair_ids, job_ids = self.start_runs()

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
            self.assertEqual(self.server.call("GET", "/api/jobs/%d" % jid).status, 200)

        # It works again: writes are answered and a pair runs to its end.
        a = self.create_machine("after-restart")
        self.assertEqual(a.status, 201, a.body)
        a = self.server.call("POST", "/api/sync-pairs/%d/run" % pair_ids[0])
        self.assertEqual(a.status, 201, a.body)
        job = a.json()["id"]
        wait_until(lambda: self.server.call("GET", "/api/jobs/%d" % job).json()["status"]
                   == "running", 30, "a run after the restart")
