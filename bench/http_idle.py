"""Holds N idle keep-alive connections to 127.0.0.1:PORT open until stdin closes.

Each connection first completes one GET /health so the server sees it as a
kept-alive connection waiting for its next request. Prints "ready" when all
are open."""
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n")
    got = b""
    while b"\r\n\r\nok" not in got:
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("connection closed early")
        got += chunk
    conns.append(s)
print("ready", flush=True)
sys.stdin.read()
