"""Signs in to a running server as a browser would.

    python3 signin.py PORT PASSWORD [CAFILE]

Waits up to 30 s for /health, signs in as admin with PASSWORD, asks
/api/auth/me with the token cookie and fetches the browser client's page.
With CAFILE it speaks HTTPS, trusts that certificate only, and wants the
cookie Secure and the page with Strict-Transport-Security.
Prints what went wrong and exits 1 at the first failure.
"""

import http.client
import json
import ssl
import sys
import time

TLS = None  # the client side of HTTPS when a CAFILE is given


def request(port, method, path, body=None, headers=None):
    if TLS:
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=TLS)
    else:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        answer = conn.getresponse()
        return answer.status, answer.getheaders(), answer.read().decode("utf-8", "replace")
    finally:
        conn.close()


def wait_for_health(port):
    deadline = time.monotonic() + 30
    while True:
        try:
            status, _, body = request(port, "GET", "/health")
            if status == 200:
                return
            problem = f"/health answered {status} {body!r}"
        except OSError as err:
            problem = f"/health: {err}"
        if time.monotonic() > deadline:
            sys.exit(problem)
        time.sleep(0.2)


def main():
    global TLS
    port, password = int(sys.argv[1]), sys.argv[2]
    if len(sys.argv) > 3:
        TLS = ssl.create_default_context(cafile=sys.argv[3])
    wait_for_health(port)

    body = json.dumps({"username": "admin", "password": password})
    status, headers, text = request(
        port, "POST", "/api/auth/login", body, {"Content-Type": "application/json"})
    if status != 200:
        sys.exit(f"sign-in answered {status} {text!r}")
    cookies = [v for k, v in headers if k.lower() == "set-cookie" and v.startswith("tw_token=")]
    if not cookies:
        sys.exit(f"sign-in set no tw_token cookie: {headers}")
    if TLS and "; Secure" not in cookies[0]:
        sys.exit(f"the cookie over HTTPS is not Secure: {cookies[0]!r}")
    cookie = cookies[0].split(";", 1)[0]

    status, _, text = request(port, "GET", "/api/auth/me", headers={"Cookie": cookie})
    if status != 200 or json.loads(text).get("user", {}).get("username") != "admin":
        sys.exit(f"/api/auth/me answered {status} {text!r}")

    status, headers, text = request(port, "GET", "/")
    content_type = dict((k.lower(), v) for k, v in headers).get("content-type", "")
    if status != 200 or not content_type.startswith("text/html"):
        sys.exit(f"/ answered {status} {content_type!r}")
    hsts = dict((k.lower(), v) for k, v in headers).get("strict-transport-security")
    if TLS and hsts != "max-age=31536000":
        sys.exit(f"/ over HTTPS has Strict-Transport-Security {hsts!r}")


if __name__ == "__main__":
    main()
