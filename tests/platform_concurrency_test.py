#!/usr/bin/env python3
"""Many clients at once against the real quenzo, with purges in between.

Clients on keep-alive connections mix every route, pipelined bursts and connections dropped in
the middle of a request, while other threads keep putting files into the cache directory and
purging it. Every reply must be the expected one, the server must stay up, the purges must
leave no aside tree behind, and (under ThreadSanitizer or ASan) no sanitizer may report.
All loops are bounded in count.

Usage: platform_concurrency_test.py PATH_TO_QUENZO [unittest arguments]
"""

import http.client
import json
import os
import re
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_harness as h  # noqa: E402

CLIENTS = 16
ROUNDS = 60
METRICS = re.compile(rb"\AMetrics:\n- Total Requests: \d+\n- Cache Hits: \d+\n- Cache Misses: \d+\n\Z")

BAD_GATEWAY = b"Error communicating with the upstream server\n"


def unreachable_health(body):
    """The /health answer for the default upstream, a name that never resolves."""
    (record,) = json.loads(body)
    return (record["upstream"], record["reachable"]) == ("http://upstream.invalid", False)


# (method, target, expected status, check of (headers, body))
MIX = [
    ("GET", "/metrics", 200, lambda hd, b: METRICS.match(b)),
    ("POST", "/metrics?x=1", 200, lambda hd, b: METRICS.match(b)),
    ("HEAD", "/metrics", 200, lambda hd, b: b == b""),
    ("GET", "/nope", 404, lambda hd, b: b == b"404 page not found\n"),
    ("GET", "/modules", 301, lambda hd, b: hd.get("Location") == "/modules/"),
    ("GET", "/a/../metrics", 301, lambda hd, b: hd.get("Location") == "/metrics"),
    ("GET", "/health", 200, lambda hd, b: unreachable_health(b)),
    ("GET", "/modules/app/main.css?v=1", 502, lambda hd, b: b == BAD_GATEWAY),
]


class Concurrency(unittest.TestCase):
    def test_many_clients_with_purges(self):
        q = h.Quenzo("-cachedir", "c").wait_serving()
        self.addCleanup(q.stop)
        cache = os.path.join(q.workdir, "c")
        failures = []
        lock = threading.Lock()

        def fail(msg):
            with lock:
                failures.append(msg)

        def client(n):
            conn = http.client.HTTPConnection("127.0.0.1", q.port, timeout=60)
            try:
                for r in range(ROUNDS):
                    method, target, want, check = MIX[(n + r) % len(MIX)]
                    conn.request(method, target)
                    res = conn.getresponse()
                    body = res.read()
                    if res.status != want or not check(res.headers, body):
                        fail("%s %s: %d %r %r" % (method, target, res.status, res.getheaders(), body[:200]))
                    if r % 10 == n % 10:
                        replies = h.split_responses(h.raw_exchange(
                            q.port,
                            b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                            b"POST /purge HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
                            b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
                        checks = (METRICS.match, lambda b: b == b"cache cleared", METRICS.match)
                        if ([s for s, _, _ in replies] != [200] * 3
                                or not all(c(b) for c, (_, _, b) in zip(checks, replies))):
                            fail("pipelined: %r" % replies)
                    if r % 7 == 0:
                        # A client that goes away in the middle of a request.
                        with socket.create_connection(("127.0.0.1", q.port), timeout=10) as s:
                            s.sendall(b"GET /metrics HTTP/1.1\r\nHo")
            finally:
                conn.close()

        def filler():
            # Stands in for cache writers: keeps putting entries into whatever is the cache now.
            for i in range(200):
                d = os.path.join(cache, "localhost_1", "v=%d" % (i % 5), "modules")
                try:
                    os.makedirs(d, exist_ok=True)
                    with open(os.path.join(d, "a%d.css" % i), "w") as f:
                        f.write("a{}" * 100)
                except OSError:
                    pass  # a purge moved the directory away meanwhile
                time.sleep(0.002)

        def purger():
            for _ in range(40):
                status, _, body = _request(q.port, "POST", "/purge")
                if (status, body) != (200, b"cache cleared"):
                    fail("purge: %d %r" % (status, body))
                time.sleep(0.005)

        jobs = [lambda n=n: client(n) for n in range(CLIENTS)] + [filler, purger, purger]
        self.assertEqual(h.run_threads(jobs, 300), [])
        self.assertEqual(failures, [])
        self.assertTrue(q.alive())

        # The server still answers, every purge printed its line, and no aside tree is left.
        status, _, body = _request(q.port, "GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertRegex(body, METRICS)
        out = q.stdout()
        self.assertEqual(out.replace("cache cleared\r\n", ""), "")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and [n for n in os.listdir(q.workdir) if ".old-" in n]:
            time.sleep(0.05)
        self.assertEqual(sorted(os.listdir(q.workdir)), ["c"])


def _request(port, method, target):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request(method, target)
        res = conn.getresponse()
        return res.status, dict(res.getheaders()), res.read()
    finally:
        conn.close()


if __name__ == "__main__":
    h.main()
