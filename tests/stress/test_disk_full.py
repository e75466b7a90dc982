"""A full disk under the data directory (a small tmpfs mounted for the
test): writes are refused with an error, nothing stored is lost, reads go on
being served, and once space is back writes work again."""

import errno
import os
import subprocess
import tempfile
import unittest

from harness import Server, ServerTest, integrity_check, snapshot

SIZE = "16m"


def mount_tmpfs(path):
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + SIZE + ",mode=0700", "tmpfs", path],
                       capture_output=True, text=True)
    return r.returncode == 0, (r.stderr or r.stdout).strip()


def fill(path):
    """Writes one file until the file system is full."""
    chunk = b"\0" * (1 << 16)
    with open(path, "wb", buffering=0) as f:
        while True:
            try:
                f.write(chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
    # The last blocks, too small for a whole chunk.
    with open(path + ".tail", "wb", buffering=0) as f:
        while True:
            try:
                f.write(b"\0" * 512)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break


class DiskFullTest(ServerTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tidewell-stress-")
        self.addCleanup(self.tmp.cleanup)
        self.mount = os.path.join(self.tmp.name, "disk")
        os.mkdir(self.mount)
        ok, why = mount_tmpfs(self.mount)
        if not ok:
            raise unittest.SkipTest("mounting a tmpfs is not permitted here (%s); "
                                    "the disk-full test needs it" % why)
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount])
        self.data_dir = os.path.join(self.mount, "data")
        self.server = Server(self.data_dir, self.tmp.name)
        self.addCleanup(self.server.kill)
        self.addCleanup(self.stop_cleanly)
        self.server.start()
        self.server.login()

    def test_full_disk_refuses_writes_and_keeps_what_is_stored(self):
        for i in range(20):
            self.assertEqual(self.create_machine("before-%d" % i).status, 201)
        pair = self.create_local_pair("before")
        self.assertEqual(pair.status, 201)
        key = self.server.call("POST", "/api/ssh-keys", {"label": "before", "generate": True})
        self.assertEqual(key.status, 201, key.body)
        stored = snapshot(self.server.db_path)
        listed = self.server.call("GET", "/api/machines").json()

        filler = os.path.join(self.mount, "filler")
        fill(filler)

        # Writes that need new space: big rows, key files, a run's log file.
        refused = 0
        big = "x" * (512 * 1024)
        for i in range(8):
            a = self.create_machine("full-%d-%s" % (i, big))
            if a.status == 201:
                continue  # SQLite found room in pages it already had
            self.assertGreaterEqual(a.status, 500, a.body[:200])
            self.assertIn("error", a.json())
            refused += 1
        k = self.server.call("POST", "/api/ssh-keys", {"label": "full", "generate": True})
        self.assertNotEqual(k.status, 201, "a key was made on a full disk")
        self.assertGreaterEqual(k.status, 500, k.body[:200])
        self.assertGreater(refused, 0, "no write was refused on a full disk")
        run = self.server.call("POST", "/api/sync-pairs/%d/run" % pair.json()["id"])
        self.assertIn(run.status, (201, 500, 503), run.body[:200])

        # Reads go on, and show everything stored before.
        self.assertEqual(self.server.call("GET", "/health").status, 200)
        now = self.server.call("GET", "/api/machines")
        self.assertEqual(now.status, 200)
        now_ids = {m["id"] for m in now.json()}
        self.assertTrue({m["id"] for m in listed} <= now_ids)
        for m in listed:
            self.assertEqual(self.server.call("GET", "/api/machines/%d" % m["id"]).json()["name"],
                             m["name"])
        self.assertEqual(self.server.call("GET", "/api/ssh-keys/%d" % key.json()["id"]).status, 200)
        self.assertIsNone(self.server.proc.poll(), "the server died on a full disk")

        # Space comes back: writes work again and nothing stored went missing.
        os.remove(filler)
        os.remove(filler + ".tail")
        a = self.create_machine("after")
        self.assertEqual(a.status, 201, a.body[:200])
        k = self.server.call("POST", "/api/ssh-keys", {"label": "after", "generate": True})
        self.assertEqual(k.status, 201, k.body[:200])
        after = snapshot(self.server.db_path)
        for table, rows in stored.items():
            if table == "jobs":
                continue  # the run above may have added one and moved it on
            self.assertTrue(set(rows) <= set(after[table]), table)
        self.assertEqual(integrity_check(self.server.db_path), [("ok",)])
        self.assertEqual(self.server.stop(), 0, self.server.log())
        self.assertEqual(integrity_check(self.server.db_path), [("ok",)])
