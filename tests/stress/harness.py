"""The server binary under test, started on 127.0.0.1 with a scratch data
directory, and the HTTP calls the stress tests make to it.

The binary is $TIDEWELL_BINARY. Every server runs in a process group of its
own, which is killed when the test ends, so fake rsync children go with it.
"""

import http.client
import json
import os
import signal
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ADMIN_USER = "admin"
ADMIN_PASSWORD = "stress-test-password"
JWT_SECRET = "stress-test-signing-secret"


def binary():
    path = os.environ.get("TIDEWELL_BINARY", "")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest("TIDEWELL_BINARY does not name the server binary")
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Figures tests measured, printed by main.py before the closing line.
NOTES = []


def note(text):
    """Keeps one line of figures for the suite's closing notes."""
    NOTES.append(text)
    print(text, flush=True)


def wait_until(condition, timeout, what):
    """Polls `condition` until it is true; fails the test after `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


class Server:
    """One server process over `data_dir`; start() may be called again after
    kill() or stop() to restart it on the same data."""

    def __init__(self, data_dir, log_dir, fake_rsync=True, extra_env=None):
        self.data_dir = data_dir
        self.extra_env = dict(extra_env or {})
        self.port = free_port()
        self.proc = None
        self.cookie = None
        self.fake_rsync = fake_rsync
        self.stderr_path = os.path.join(log_dir, "server.err")

    @property
    def db_path(self):
        return os.path.join(self.data_dir, "app.db")

    def start(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.data_dir,
            "TZ": "UTC",
            "TIDEWELL_ADMIN_USER": ADMIN_USER,
            "TIDEWELL_ADMIN_PASSWORD": ADMIN_PASSWORD,
            "TIDEWELL_JWT_SECRET": JWT_SECRET,
        }
        env.update(self.extra_env)
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:  # a sanitizer build of the server under test
                env[name] = os.environ[name]
        if self.fake_rsync:
            env["PATH"] = os.path.join(HERE, "fake-bin") + ":" + env["PATH"]
        self.stderr = open(self.stderr_path, "ab")
        self.log_start = self.stderr.tell()
        self.proc = subprocess.Popen(
            [binary(), "-data-dir", self.data_dir, "-addr", "127.0.0.1:%d" % self.port],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr,
            start_new_session=True)
        wait_until(self._healthy, 20, "the server to answer /health")

    def _healthy(self):
        if self.proc.poll() is not None:
            raise AssertionError("server exited with %s:\n%s" % (self.proc.returncode, self.log()))
        try:
            return self.call("GET", "/health", auth=False, timeout=1).status == 200
        except OSError:
            return False

    def log(self):
        """The end of what the latest start wrote to standard error."""
        try:
            with open(self.stderr_path, "rb") as f:
                f.seek(getattr(self, "log_start", 0))
                return f.read()[-4000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def kill(self):
        """SIGKILL to the whole process group, as a power cut would."""
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=10)
        self._close()

    def stop(self):
        """SIGTERM and the orderly shutdown; gives the exit status (None when
        it had to be killed)."""
        status = None
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        self.kill()
        return status

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def _close(self):
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if getattr(self, "stderr", None):
            self.stderr.close()
            self.stderr = None

    def login(self):
        a = self.call("POST", "/api/auth/login",
                      {"username": ADMIN_USER, "password": ADMIN_PASSWORD}, auth=False)
        if a.status != 200:
            raise AssertionError("login failed: %d %r" % (a.status, a.body))
        for name, value in a.headers:
            if name.lower() == "set-cookie" and value.startswith("tw_token="):
                self.cookie = value.split(";", 1)[0]
        if not self.cookie:
            raise AssertionError("login set no tw_token cookie")
        return self.cookie

    def tls_context(self):
        """With http.tls on: a client context trusting the server's own
        self-signed certificate; None for plain HTTP."""
        if self.extra_env.get("TIDEWELL_HTTP_TLS", "off") == "off":
            return None
        return ssl.create_default_context(
            cafile=os.path.join(self.data_dir, "tls", "cert.pem"))

    def connection(self, timeout=30):
        tls = self.tls_context()
        if tls is not None:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                               context=tls)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def call(self, method, path, body=None, auth=True, timeout=30, conn=None, raw_body=None):
        """One request; `body` is sent as JSON, `raw_body` as given."""
        headers = {}
        if auth and self.cookie:
            headers["Cookie"] = self.cookie
        data = raw_body
        if body is not None:
            data = json.dumps(body).encode()
        if data is not None:
            headers["Content-Type"] = "application/json"
        own = conn is None
        conn = conn or self.connection(timeout)
        try:
            conn.request(method, path, body=data, headers=headers)
            r = conn.getresponse()
            return Answer(r.status, r.getheaders(), r.read())
        finally:
            if own:
                conn.close()


def snapshot(db_path, tables=("machines", "ssh_keys", "sync_pairs", "jobs", "schedules")):
    """Every row of `tables`, read with a connection of our own."""
    con = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True, timeout=10)
    try:
        return {t: con.execute("SELECT * FROM %s ORDER BY id" % t).fetchall() for t in tables}
    finally:
        con.close()


def integrity_check(db_path):
    con = sqlite3.connect(db_path, timeout=10)
    try:
        return con.execute("PRAGMA integrity_check").fetchall()
    finally:
        con.close()


class ServerTest(unittest.TestCase):
    """A test with a scratch data directory and a started, signed-in server."""

    fake_rsync = True
    server_env = {}

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tidewell-stress-")
        self.data_dir = os.path.join(self.tmp.name, "data")
        self.server = Server(self.data_dir, self.tmp.name, fake_rsync=self.fake_rsync,
                             extra_env=self.server_env)
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.server.kill)
        self.addCleanup(self.stop_cleanly)
        self.server.start()
        self.server.login()

    def stop_cleanly(self):
        """A server still running at the end must shut down in order and exit
        0 (a sanitizer build also reports leaks and races here)."""
        if self.server.running():
            status = self.server.stop()
            self.assertEqual(status, 0, "exit status %s; log:\n%s" % (status, self.server.log()))

    def create_machine(self, name, conn=None):
        return self.server.call("POST", "/api/machines",
                                {"name": name, "host": "127.0.0.1", "port": 22, "ssh_user": "u"},
                                conn=conn)

    def create_local_pair(self, name, conn=None):
        src = os.path.join(self.tmp.name, "src-" + name)
        os.makedirs(src, exist_ok=True)
        return self.server.call("POST", "/api/sync-pairs", {
            "name": name, "source_path": src, "dest_path": os.path.join(self.tmp.name, "dst-" + name),
            "direction": "push", "enabled": True}, conn=conn)
