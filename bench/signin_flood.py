"""Drives bench/signin_bench.sh: one server, a sign-in flood from four
loopback addresses, and the latency of an ordinary endpoint meanwhile."""

import asyncio
import http.client
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "bench-password"
FLOOD_ADDRESSES = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]
PER_ADDRESS = 250
SAMPLES = 200


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, cookie=None, source="127.0.0.1"):
    """One request on a fresh connection; gives (status, headers, seconds)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120,
                                      source_address=(source, 0))
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if cookie:
        headers["Cookie"] = cookie
    start = time.perf_counter()
    try:
        conn.request(method, path, body=json.dumps(body) if body is not None else None,
                     headers=headers)
        r = conn.getresponse()
        r.read()
        return r.status, r.getheaders(), time.perf_counter() - start
    finally:
        conn.close()


def login_body(user, password):
    return {"username": user, "password": password}


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def machine_latencies(port, cookie):
    out = []
    for _ in range(SAMPLES):
        status, _, seconds = request(port, "GET", "/api/machines", cookie=cookie)
        if status != 200:
            raise SystemExit("GET /api/machines answered %d" % status)
        out.append(seconds * 1000)
    return out


async def flooder(port, source, payload, stop, counts):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port,
                                                           local_addr=(source, 0))
        except OSError:
            await asyncio.sleep(0.1)
            continue
        counts["connected"] += 1
        try:
            while not stop.is_set():
                writer.write(payload)
                await writer.drain()
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                await reader.readexactly(length)
                counts["answered"] += 1
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()


def run_flood(port, stop, ready, counts):
    body = json.dumps(login_body("admin", PASSWORD)).encode()
    payload = (b"POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))

    async def main():
        flag = asyncio.Event()

        async def watch():
            while not stop.is_set():
                await asyncio.sleep(0.1)
            flag.set()

        tasks = [asyncio.create_task(flooder(port, a, payload, flag, counts))
                 for a in FLOOD_ADDRESSES for _ in range(PER_ADDRESS)]
        ready.set()
        await watch()
        await asyncio.wait(tasks, timeout=5)

    asyncio.run(main())


def main():
    binary = sys.argv[1]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # 1,000 sockets of our own
    port = free_port()
    with tempfile.TemporaryDirectory(prefix="tidewell-signin-bench-") as tmp:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp,
               "TIDEWELL_ADMIN_PASSWORD": PASSWORD, "TIDEWELL_JWT_SECRET": "bench-secret"}
        proc = subprocess.Popen([binary, "-data-dir", tmp + "/data", "-addr", "127.0.0.1:%d" % port],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                try:
                    if request(port, "GET", "/health")[0] == 200:
                        break
                except OSError:
                    time.sleep(0.05)
            status, headers, _ = request(port, "POST", "/api/auth/login", login_body("admin", PASSWORD))
            cookie = next(v.split(";")[0] for k, v in headers if k.lower() == "set-cookie")

            # Wrong password for a real account beside an unknown name; a
            # correct sign-in every fourth round keeps the throttle clear.
            known, unknown = [], []
            for i in range(60):
                known.append(request(port, "POST", "/api/auth/login",
                                     login_body("admin", "wrong"))[2] * 1000)
                unknown.append(request(port, "POST", "/api/auth/login",
                                       login_body("nobody-%d" % i, "wrong"))[2] * 1000)
                if i % 4 == 3:
                    request(port, "POST", "/api/auth/login", login_body("admin", PASSWORD))

            quiet = machine_latencies(port, cookie)
            stop, ready = threading.Event(), threading.Event()
            counts = {"connected": 0, "answered": 0}
            flood = threading.Thread(target=run_flood, args=(port, stop, ready, counts))
            flood.start()
            ready.wait()
            time.sleep(3)  # let the connections open and the sign-in queue fill
            answered = counts["answered"]
            started = time.perf_counter()
            flooded = machine_latencies(port, cookie)
            rate = (counts["answered"] - answered) / (time.perf_counter() - started)
            stop.set()
            flood.join()
        finally:
            proc.terminate()
            proc.wait(timeout=30)

    print("GET /api/machines, %d sequential requests" % SAMPLES)
    print("baseline, no other load: p50 %.2f ms p95 %.2f ms" %
          (percentile(quiet, 50), percentile(quiet, 95)))
    print("during a sign-in flood of %d connections: p50 %.2f ms p95 %.2f ms (target p95 < 50 ms)" %
          (len(FLOOD_ADDRESSES) * PER_ADDRESS, percentile(flooded, 50), percentile(flooded, 95)))
    print("flood: %d connections opened, %.0f sign-ins answered per second while measuring" %
          (counts["connected"], rate))
    print("ratio flooded/baseline p95 = %.2f" % (percentile(flooded, 95) / percentile(quiet, 95)))
    km, um = statistics.median(known), statistics.median(unknown)
    print("wrong password, existing user: median %.2f ms; unknown user: median %.2f ms" % (km, um))
    print("ratio unknown/existing = %.3f (target 0.8 to 1.2)" % (um / km))


if __name__ == "__main__":
    main()
