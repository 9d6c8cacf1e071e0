#!/usr/bin/env python3
"""Many clients at once through the caching proxy: misses and hits of the same files racing
each other, relayed 404s, an upstream that refuses before the one that answers, clients that
go away before their reply, and (in a second phase) purges in between.

Every reply must be the expected one and the counters exact: each GET counted once, as a hit
or a miss, and only misses reaching the upstream (concurrent misses of one entry as one fetch).
Under ThreadSanitizer or ASan no sanitizer may report. All loops are bounded in count.

Usage: proxy_concurrency_test.py PATH_TO_QUENZO [unittest arguments]
"""

import gzip
import http.client
import os
import re
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_harness as h  # noqa: E402
import proxy_harness as up  # noqa: E402

CLIENTS = 12
ROUNDS = 40
FILES = 8
METRICS = re.compile(rb"\AMetrics:\n- Total Requests: (\d+)\n- Cache Hits: (\d+)\n- Cache Misses: (\d+)\n\Z")


def body_of(n):
    return ("/* file %d */\nvar  value%d = %d ;\n" % (n, n, n)).encode() * 50


def minified(n):
    return ("var value%d=%d;" % (n, n)).encode() * 50


class Concurrency(unittest.TestCase):
    def setUp(self):
        self.ups = up.Upstreams()
        self.addCleanup(self.ups.close)

        async def files(req, w):
            path = req.target.split("?")[0]
            if path.startswith("/modules/f"):
                n = int(path[len("/modules/f"):-3])
                w.write(up.response(200, (("Content-Type", "text/javascript"),), body_of(n)))
            else:
                w.write(up.response(404, (("Content-Type", "text/plain"),), b"missing"))
            return True
        self.origin = self.ups.add(files)
        refused = "http://127.0.0.1:%d" % up.refused_port()
        self.q = h.Quenzo("-cachedir", "c", "-upstream", refused + "," + self.origin.base).wait_serving()
        self.addCleanup(self.q.stop)

    def metrics(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.q.port, timeout=30)
        conn.request("GET", "/metrics")
        m = METRICS.match(conn.getresponse().read())
        conn.close()
        return tuple(int(x) for x in m.groups())

    def run_clients(self, purges):
        failures = []
        lock = threading.Lock()
        gets = [0]

        def fail(msg):
            with lock:
                failures.append(msg)

        def client(c):
            conn = http.client.HTTPConnection("127.0.0.1", self.q.port, timeout=60)
            try:
                for r in range(ROUNDS):
                    kind = (c + r) % 6
                    n = (c * 7 + r) % FILES
                    if kind == 5:
                        # Gone before the reply: still a counted GET.
                        with socket.create_connection(("127.0.0.1", self.q.port), timeout=30) as s:
                            s.sendall(b"GET /modules/f%d.js?v=%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                                      % (n, r % 3, self.q.port))
                        with lock:
                            gets[0] += 1
                        continue
                    headers = {"Accept-Encoding": "gzip"} if kind % 2 else {}
                    target = "/modules/missing%d.js" % n if kind == 4 else "/modules/f%d.js?v=%d" % (n, r % 3)
                    conn.request("GET", target, headers=headers)
                    res = conn.getresponse()
                    body = res.read()
                    with lock:
                        gets[0] += 1
                    if kind == 4:
                        if (res.status, body) != (404, b"missing"):
                            fail("%s: %d %r" % (target, res.status, body[:80]))
                        continue
                    if res.getheader("Content-Encoding") == "gzip":
                        body = gzip.decompress(body)
                    if res.status != 200 or body != minified(n):
                        fail("%s: %d %r" % (target, res.status, body[:80]))
                    if res.getheader("Content-Type") != "application/javascript":
                        fail("%s: type %r" % (target, res.getheader("Content-Type")))
            finally:
                conn.close()

        def purger():
            for _ in range(purges):
                conn = http.client.HTTPConnection("127.0.0.1", self.q.port, timeout=60)
                try:
                    conn.request("POST", "/purge")
                    res = conn.getresponse()
                    body = res.read()
                    if (res.status, body) != (200, b"cache cleared"):
                        fail("purge: %d %r" % (res.status, body))
                finally:
                    conn.close()

        jobs = [lambda c=c: client(c) for c in range(CLIENTS)] + [purger] * (2 if purges else 0)
        self.assertEqual(h.run_threads(jobs, 300), [])
        self.assertEqual(failures, [])
        return gets[0]

    def wait_drained(self):
        """Waits until quenzo has finished with every client connection, those of clients that
        left before their reply included: every GET sent is then counted and done."""
        drained = h.wait_until(lambda: h.open_connections(self.q.port) == 0, 60)
        self.assertTrue(drained, "quenzo still holds %d client connections" % h.open_connections(self.q.port))

    def test_exact_counts_then_purges(self):
        gets = self.run_clients(purges=0)
        # Requests from clients that went away may still be on their way to the upstream.
        self.wait_drained()
        total, hits, misses = self.metrics()
        self.assertEqual(total, gets)
        self.assertEqual(hits + misses, total)
        # Only misses go upstream, and concurrent misses of one entry share a fetch.
        fetches = len(self.origin.requests)
        self.assertGreater(fetches, 0)
        self.assertLessEqual(fetches, misses)
        # Hits by construction, not by the threads' timing: rounds r and r + 24 of a client ask
        # for the same file and version in the same way, and among its first 16 rounds are
        # some that fetch a file and wait for the reply (kinds 0 to 3), which quenzo sends only
        # after storing the file; nothing purges in this phase, so the second ask is a hit.
        self.assertGreater(hits, 0)
        # Every fetch tried the refusing upstream first, and logged it once.
        errors = [l for l in h.log_lines(self.q.stderr()) if l.startswith("Error communicating")]
        self.assertEqual(len(errors), fetches)

        self.run_clients(purges=20)
        self.assertTrue(self.q.alive())
        # Once the requests of departed clients have drained, a purge starts the count afresh.
        self.wait_drained()
        conn = http.client.HTTPConnection("127.0.0.1", self.q.port, timeout=60)
        conn.request("POST", "/purge")
        self.assertEqual(conn.getresponse().read(), b"cache cleared")
        for _ in range(3):
            conn.request("GET", "/modules/f1.js")
            self.assertEqual(conn.getresponse().read(), minified(1))
        conn.close()
        self.assertEqual(self.metrics(), (3, 2, 1))


if __name__ == "__main__":
    h.main()
