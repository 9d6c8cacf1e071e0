#!/usr/bin/env python3
"""What operators of a caching proxy rely on, over real sockets: conditional requests (ETag and
If-None-Match), one upstream fetch for concurrent misses of one entry, and the orderly stop on
SIGTERM.

Nothing here depends on timing. The origin holds the answers for paths under /modules/gated/
until the test releases them, and the test waits for counted events (requests the origin has
received, misses in quenzo's counters, a log line) before it moves on; every wait has a
generous deadline that only a hang reaches.

    proxy_operators_test.py PATH_TO_QUENZO ConditionalRequests
    proxy_operators_test.py PATH_TO_QUENZO JoinedMisses
    proxy_operators_test.py PATH_TO_QUENZO OrderlyStop
"""

import asyncio
import gzip
import http.client
import os
import re
import signal
import socket
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_harness as h  # noqa: E402
import proxy_harness as up  # noqa: E402

SCRIPT = b"/* app */\nvar  value = add( 1 , 2 ) ;\n" * 40
SCRIPT_MIN = b"var value=add(1,2);" * 40
CSS = b"/* theme */\nbody {\n  margin : 0px ;\n  color : #ffffff ;\n}\n" * 30
CSS_MIN = b"body{margin:0;color:#fff}" * 30
METRICS = re.compile(rb"Total Requests: (\d+)\n- Cache Hits: (\d+)\n- Cache Misses: (\d+)")
WAIT = 60  # seconds: only a hang reaches it
CODINGS = ("", "gzip", "deflate")


def decoded(res, body):
    coding = res.getheader("Content-Encoding")
    if coding == "gzip":
        return gzip.decompress(body)
    if coding == "deflate":
        return zlib.decompress(body, -15)
    assert coding is None, coding
    return body


class Origin:
    """A scripted origin. files maps a path to (status, content type, body) and may be changed
    while it runs; paths under /modules/gated/ are answered only once release() is called.
    Unknown paths are 404."""

    def __init__(self, test, files, script=None):
        self.ups = up.Upstreams()
        test.addCleanup(self.ups.close)
        self.files = dict(files)
        self.gate = asyncio.Event()

        async def serve(req, w):
            path = req.target.split("?")[0]
            if path.startswith("/modules/gated/"):
                await self.gate.wait()
            status, ctype, body = self.files.get(path, (404, "text/plain", b"missing\n"))
            w.write(up.response(status, (("Content-Type", ctype),), body))
            return True
        self.server = self.ups.add(script or serve)
        self.base = self.server.base

    def release(self):
        self.ups.loop.call_soon_threadsafe(self.gate.set)

    def asked(self, path=None):
        """The requests received, for path (the target without its query) or for every path."""
        return [r for r in self.server.requests
                if path is None or r.target.split("?")[0] == path]


class Case(unittest.TestCase):
    def quenzo(self, origin, *args, stop=True):
        q = h.Quenzo("-cachedir", "c", "-upstream", origin.base, *args).wait_serving()
        if stop:
            self.addCleanup(q.stop)
        else:
            self.addCleanup(self.end, q)
        return q

    @staticmethod
    def end(q):
        """Cleanup for a quenzo the test ends itself: kills it if the test did not get there."""
        if q.alive():
            q.proc.kill()
            q.proc.wait(10)

    def get(self, q, target, headers=None, timeout=WAIT):
        conn = http.client.HTTPConnection("127.0.0.1", q.port, timeout=timeout)
        try:
            conn.request("GET", target, headers=dict(headers or {}))
            res = conn.getresponse()
            return res, res.read()
        finally:
            conn.close()

    def raw(self, q, target, headers=()):
        """One request with "Connection: close"; the reply's (status, headers, body bytes) as
        they came on the wire, so that a 304 can be seen to carry no body at all."""
        head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n" % (target, q.port)
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        data = h.raw_exchange(q.port, (head + "\r\n").encode("latin-1"), timeout=WAIT)
        head, _, body = data.partition(b"\r\n\r\n")
        status, fields = h.parse_head(head)
        return status, fields, body

    def metrics(self, q):
        _, body = self.get(q, "/metrics")
        return tuple(int(x) for x in METRICS.search(body).groups())

    def wait_for(self, what, check):
        self.assertTrue(h.wait_until(check, WAIT), "waited in vain for " + what)


# ---- 1. Conditional requests ----

class ConditionalRequests(Case):
    def setUp(self):
        self.origin = Origin(self, {"/modules/site.css": (200, "text/css", CSS),
                                    "/modules/data.txt": (200, "text/plain", b"plain\n")})
        self.q = self.quenzo(self.origin)

    def tags(self, target):
        """The tag of each coding's 200 for target, and checks of those replies."""
        tags = {}
        for coding in CODINGS:
            res, body = self.get(self.q, target, {"Accept-Encoding": coding} if coding else {})
            self.assertEqual(res.status, 200)
            self.assertEqual(res.getheader("Content-Encoding"), coding or None)
            self.assertEqual(res.getheader("Vary"), "Accept-Encoding")
            tags[coding] = res.getheader("ETag")
            self.assertRegex(tags[coding] or "", r'^W/"[^"]+"$')
            tags[coding, "body"] = decoded(res, body)
        self.assertEqual(len({tags[c] for c in CODINGS}), 3, tags)  # one tag per coding
        return tags

    def test_tags_and_if_none_match(self):
        tags = self.tags("/modules/site.css")
        self.assertEqual(tags["", "body"], CSS_MIN)
        other = '"not-this-one"'
        for coding in CODINGS:
            tag = tags[coding]
            accept = [("Accept-Encoding", coding)] if coding else []
            cases = [
                ("its own tag", tag, 304),
                ("a list holding it", '%s, %s , W/"x"' % (other, tag), 304),
                ("its opaque part, strong", tag[2:], 304),
                ("*", "*", 304),
                ("another tag", other, 200),
                ("the tag of another coding", tags[CODINGS[(CODINGS.index(coding) + 1) % 3]], 200),
            ]
            for name, value, want in cases:
                with self.subTest(coding=coding or "identity", case=name):
                    status, fields, body = self.raw(self.q, "/modules/site.css",
                                                    accept + [("If-None-Match", value)])
                    self.assertEqual(status, want)
                    self.assertEqual(fields.get("etag"), tag)
                    self.assertEqual(fields.get("vary"), "Accept-Encoding")
                    if want == 304:
                        self.assertEqual(body, b"")
                        self.assertNotIn("content-encoding", fields)
                        self.assertNotIn("content-type", fields)
                        self.assertIn(fields.get("content-length"), (None, "0"))
                    else:
                        self.assertEqual(fields.get("content-encoding"), coding or None)
                        self.assertGreater(len(body), 0)
        # Every one of those was a hit: one request reached the origin.
        self.assertEqual(len(self.origin.asked("/modules/site.css")), 1)
        total, hits, misses = self.metrics(self.q)
        self.assertEqual((total, hits + misses, misses), (3 + 18, total, 1))

    def test_after_a_purge_and_after_a_changed_body(self):
        tags = self.tags("/modules/data.txt")
        tag = tags["gzip"]
        gz = [("Accept-Encoding", "gzip")]

        # Purged, the same body: fetched again, and the client's copy is still good.
        self.assertEqual(self.get(self.q, "/purge")[1], b"cache cleared")
        status, fields, body = self.raw(self.q, "/modules/data.txt", gz + [("If-None-Match", tag)])
        self.assertEqual((status, fields.get("etag"), body), (304, tag, b""))
        self.assertEqual(len(self.origin.asked("/modules/data.txt")), 2)
        self.assertEqual(self.metrics(self.q), (1, 0, 1))

        # Changed at the origin and purged: the old tag gets the new body and a new tag.
        self.origin.files["/modules/data.txt"] = (200, "text/plain", b"changed\n")
        self.get(self.q, "/purge")
        status, fields, body = self.raw(self.q, "/modules/data.txt", gz + [("If-None-Match", tag)])
        self.assertEqual(status, 200)
        self.assertEqual(gzip.decompress(body), b"changed\n")
        self.assertNotEqual(fields["etag"], tag)
        status, _, body = self.raw(self.q, "/modules/data.txt",
                                   gz + [("If-None-Match", fields["etag"])])
        self.assertEqual((status, body), (304, b""))
        for coding in CODINGS:  # every coding's tag is new
            self.assertNotEqual(self.tags("/modules/data.txt")[coding], tags[coding])

    def test_other_replies_are_unchanged(self):
        # A relayed 404, and the administrative routes: no tag, and If-None-Match changes
        # nothing.
        for target, want in (("/modules/missing.css", 404), ("/metrics", 200), ("/health", 200)):
            with self.subTest(target=target):
                status, fields, body = self.raw(self.q, target, [("If-None-Match", "*")])
                self.assertEqual(status, want)
                self.assertNotIn("etag", fields)
                self.assertGreater(len(body), 0)
        status, _, body = self.raw(self.q, "/modules/missing.css", [("If-None-Match", "*")])
        self.assertEqual((status, body), (404, b"missing\n"))


# ---- 2. One upstream fetch per entry ----

class JoinedMisses(Case):
    N = 30

    def setUp(self):
        self.origin = Origin(self, {"/modules/gated/app.js": (200, "application/javascript", SCRIPT),
                                    "/modules/gated/gone.js": (410, "text/plain", b"gone\n")})
        self.q = self.quenzo(self.origin)

    def clients(self, target, n, results, headers_of=lambda i: {}):
        """n client jobs that GET target; results[i] = (status, headers, decoded body)."""
        def job(i):
            res, body = self.get(self.q, target, headers_of(i))
            results[i] = (res.status, res, decoded(res, body))
        return [lambda i=i: job(i) for i in range(n)]

    def joined(self, target, n, misses_before=0, headers_of=lambda i: {}):
        """Sends n concurrent GETs of target, releases the origin once every one of them is
        counted as a miss (each has then joined the fetch or is the one fetching), and returns
        their results."""
        results = {}
        jobs = h.Jobs(self.clients(target, n, results, headers_of))
        self.wait_for("%d misses" % n, lambda: self.metrics(self.q)[2] == misses_before + n)
        self.origin.release()
        self.assertEqual(jobs.finish(WAIT), [])
        self.assertEqual(len(results), n)
        return results

    def test_thirty_misses_one_fetch_every_reply_whole(self):
        coding = lambda i: {"Accept-Encoding": CODINGS[i % 3]} if i % 3 else {}  # noqa: E731
        results = self.joined("/modules/gated/app.js", self.N, headers_of=coding)
        self.assertEqual(len(self.origin.asked()), 1)
        tags = {}
        for i, (status, res, body) in results.items():
            self.assertEqual((status, body), (200, SCRIPT_MIN), i)
            self.assertEqual(res.getheader("Content-Type"), "application/javascript")
            tags.setdefault(CODINGS[i % 3], set()).add(res.getheader("ETag"))
        self.assertEqual([len(t) for t in tags.values()], [1, 1, 1])  # one tag per coding
        self.assertEqual(self.metrics(self.q), (self.N, 0, self.N))
        self.assertEqual(self.q.stdout().count("cached /modules/gated/app.js?"), 1)
        # The entry was stored: the next request is a hit.
        res, body = self.get(self.q, "/modules/gated/app.js")
        self.assertEqual((res.status, body), (200, SCRIPT_MIN))
        self.assertEqual(self.metrics(self.q), (self.N + 1, 1, self.N))
        self.assertEqual(len(self.origin.asked()), 1)

    def test_relayed_answer_is_shared(self):
        results = self.joined("/modules/gated/gone.js", self.N)
        self.assertEqual(len(self.origin.asked()), 1)
        for i, (status, res, body) in results.items():
            self.assertEqual((status, body), (410, b"gone\n"), i)
            self.assertIsNone(res.getheader("ETag"))
        # Nothing was stored: the next request fetches again.
        self.origin.files["/modules/gated/gone.js"] = (200, "text/plain", b"back\n")
        res, body = self.get(self.q, "/modules/gated/gone.js")
        self.assertEqual((res.status, body), (200, b"back\n"))
        self.assertEqual(len(self.origin.asked()), 2)

    def test_failure_is_shared(self):
        # An origin that takes the request and hangs up without an answer once released: every
        # joined request gets the 502, and the failure is logged once.
        gate = asyncio.Event()

        async def hang_up(req, w):
            await gate.wait()
            return up.RESET
        broken = self.origin.ups.add(hang_up)
        q = h.Quenzo("-cachedir", "c", "-upstream", broken.base).wait_serving()
        self.addCleanup(q.stop)
        results = {}
        jobs = h.Jobs([lambda i=i: results.__setitem__(i, self.get(q, "/modules/x.js"))
                       for i in range(self.N)])
        self.wait_for("%d misses" % self.N, lambda: self.metrics(q)[2] == self.N)
        self.origin.ups.loop.call_soon_threadsafe(gate.set)
        self.assertEqual(jobs.finish(WAIT), [])
        self.assertEqual(len(broken.requests), 1)
        for i, (res, body) in results.items():
            self.assertEqual((res.status, body),
                             (502, b"Error communicating with the upstream server\n"), i)
        errors = [l for l in h.log_lines(q.stderr()) if l.startswith("Error communicating")]
        self.assertEqual(len(errors), 1, errors)

    def test_the_fetching_client_gives_up(self):
        # The first client's request is the one fetching; it goes away before the answer, and
        # the others still get theirs, whole.
        target = "/modules/gated/app.js"
        first = socket.create_connection(("127.0.0.1", self.q.port), timeout=WAIT)
        first.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (target, self.q.port)).encode())
        self.wait_for("the first fetch", lambda: len(self.origin.asked()) == 1)
        results = {}
        jobs = h.Jobs(self.clients(target, self.N - 1, results))
        self.wait_for("%d misses" % self.N, lambda: self.metrics(self.q)[2] == self.N)
        first.close()
        self.origin.release()
        self.assertEqual(jobs.finish(WAIT), [])
        for i, (status, _, body) in results.items():
            self.assertEqual((status, body), (200, SCRIPT_MIN), i)
        self.assertEqual(len(self.origin.asked()), 1)

    def test_another_entry_fetches_on_its_own(self):
        # Another query is another entry: both fetches reach the origin while it holds them.
        results = {}
        targets = ["/modules/gated/app.js", "/modules/gated/app.js?v=2"]
        jobs = h.Jobs([lambda t=t: results.__setitem__(t, self.get(self.q, t)) for t in targets])
        self.wait_for("two fetches", lambda: len(self.origin.asked()) == 2)
        self.origin.release()
        self.assertEqual(jobs.finish(WAIT), [])
        for t in targets:
            self.assertEqual(results[t][1], SCRIPT_MIN, t)


# ---- 3. Orderly stop ----

class OrderlyStop(Case):
    IN_FLIGHT = 12

    def setUp(self):
        files = {"/modules/gated/f%d.js" % i: (200, "application/javascript", SCRIPT)
                 for i in range(self.IN_FLIGHT)}
        files["/modules/hit.css"] = (200, "text/css", CSS)
        self.origin = Origin(self, files)

    def start(self, *args):
        q = self.quenzo(self.origin, *args, stop=False)
        res, body = self.get(q, "/modules/hit.css")  # an entry, and the client set up
        self.assertEqual((res.status, body), (200, CSS_MIN))
        return q

    def in_flight(self, q, n):
        """n misses of different files held at the origin, plus n more requests joined to
        them; returns (results, jobs) once all are counted and the origin has every fetch."""
        results = {}

        def job(i):
            res, body = self.get(q, "/modules/gated/f%d.js" % (i % n))
            results[i] = (res.status, res.getheader("Connection"), body)
        jobs = h.Jobs([lambda i=i: job(i) for i in range(2 * n)])
        self.wait_for("%d fetches" % n, lambda: len(self.origin.asked()) == 1 + n)
        self.wait_for("%d misses" % (2 * n), lambda: self.metrics(q)[2] == 1 + 2 * n)
        return results, jobs

    def wait_log(self, q, text):
        self.wait_for(repr(text), lambda: text in q.stderr())

    def test_sigterm_answers_every_request_in_flight_and_exits_0(self):
        q = self.start()
        # A kept-alive connection waiting for its next request.
        idle = http.client.HTTPConnection("127.0.0.1", q.port, timeout=WAIT)
        self.addCleanup(idle.close)
        idle.request("GET", "/metrics")
        res = idle.getresponse()
        res.read()
        self.assertEqual((res.status, res.will_close), (200, False))
        results, jobs = self.in_flight(q, self.IN_FLIGHT)

        q.proc.send_signal(signal.SIGTERM)
        self.wait_log(q, "shutting down")
        # No new connections; the idle one is closed.
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", q.port), timeout=WAIT).close()
        try:
            self.assertEqual(idle.sock.recv(65536), b"")
        except ConnectionResetError:
            pass
        self.assertTrue(q.alive())

        # The requests in flight are answered, whole, and told the connection closes.
        self.origin.release()
        self.assertEqual(jobs.finish(WAIT), [])
        self.assertEqual(len(results), 2 * self.IN_FLIGHT)
        for i, (status, connection, body) in results.items():
            self.assertEqual((status, connection, body), (200, "close", SCRIPT_MIN), i)
        self.assertEqual(q.wait_exit(WAIT), 0)
        self.assertIn("quenzo stopped", q.stderr())

    def test_a_second_signal_ends_at_once(self):
        # SIGTERM then SIGTERM, SIGTERM then SIGINT, SIGINT alone: each ends the process by
        # the last signal, the request in flight unanswered.
        for signals in ((signal.SIGTERM, signal.SIGTERM), (signal.SIGTERM, signal.SIGINT),
                        (signal.SIGINT,)):
            with self.subTest(signals=[s.name for s in signals]):
                q = self.start()
                results, jobs = self.in_flight(q, 1)
                for n, sig in enumerate(signals):
                    if n:
                        self.wait_log(q, "shutting down")
                    q.proc.send_signal(sig)
                self.assertEqual(q.wait_exit(WAIT), -signals[-1])
                failures = jobs.finish(WAIT)
                self.assertEqual(len(failures), 2, failures)  # both clients lost their reply
                self.assertEqual(results, {})
                self.origin.server.requests.clear()  # the next quenzo counts from 0

    def test_the_stop_time_out_cuts_what_is_still_busy(self):
        q = self.start("-shutdown-timeout", "1s")
        results, jobs = self.in_flight(q, 1)
        q.proc.send_signal(signal.SIGTERM)
        self.assertEqual(q.wait_exit(WAIT), 0)
        self.assertIn("still busy after 1s; closing them", q.stderr())
        self.assertEqual(len(jobs.finish(WAIT)), 2)
        self.assertEqual(results, {})

    def test_sigterm_with_nothing_in_flight(self):
        q = self.start()
        q.proc.send_signal(signal.SIGTERM)
        self.assertEqual(q.wait_exit(WAIT), 0)
        self.assertIn("quenzo stopped", q.stderr())


if __name__ == "__main__":
    h.main()
