#!/usr/bin/env python3
"""quenzo under attack and under strain: hostile clients, broken upstreams, a misbehaving disk,
heavy load and running out of file descriptors, against the real binary on loopback ports.

What must hold throughout: a bad request gets a 400-class reply or a closed connection and
nothing else, a good one gets its reply, other clients are answered all along, no file is
ever written outside the cache directory, and no entry that a later hit would serve is ever
half-written. Every wait has a deadline and every loop a count.

The groups are separate test classes so that ctest runs them side by side:

    hardening_test.py PATH_TO_QUENZO HostileClients
    hardening_test.py PATH_TO_QUENZO BrokenUpstreams
    hardening_test.py PATH_TO_QUENZO ReadOnlyCache
    hardening_test.py PATH_TO_QUENZO Disk
    hardening_test.py PATH_TO_QUENZO Load
    hardening_test.py PATH_TO_QUENZO DescriptorExhaustion

The load group prints its figures (requests per second, errors, threads, descriptors,
resident memory); run it against a release binary for figures worth quoting.
"""

import asyncio
import gzip
import json
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hardening_harness as hh  # noqa: E402
import platform_harness as h  # noqa: E402
import proxy_harness as up  # noqa: E402

METRICS = re.compile(rb"\AMetrics:\n- Total Requests: (\d+)\n- Cache Hits: (\d+)\n- Cache Misses: (\d+)\n\Z")
CANARY = "zq-canary"  # every name a hostile request tries to plant outside the cache has it


def text_body(path):
    """What the scripted origins serve for a path: plain text, so that the processed copy of
    an entry equals the fetched one and a test can tell a whole file from a part by content."""
    return (("%s\n" % path) * 64).encode()


def origin_path(target):
    """The path an origin is asked for when a client asks for target: the target as it came,
    without a scheme and authority in front or the query behind."""
    if target.startswith("http://"):
        target = target[target.index("/", len("http://")):]
    return target.split("?")[0]


def metrics(port):
    status, _, body = hh.get(port, "/metrics", timeout=10)
    m = METRICS.match(body)
    assert status == 200 and m, body
    return tuple(int(x) for x in m.groups())


def entry_files(root):
    """{entry path relative to root: {suffix: bytes}} of the entries below root."""
    out = {}
    for rel, data in hh.tree(root).items():
        for suffix in (".headers~", ".min~"):
            if rel.endswith(suffix):
                out.setdefault(rel[:-len(suffix)], {})[suffix] = data
                break
        else:
            out.setdefault(rel, {})[""] = data
    return out


def entry_names(root):
    """{entry path relative to root: sorted suffixes of its files}, without reading them."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            rel = os.path.relpath(os.path.join(d, n), root)
            suffix = next((x for x in (".headers~", ".min~") if rel.endswith(x)), "")
            out.setdefault(rel[:len(rel) - len(suffix)], []).append(suffix)
    return {k: sorted(v) for k, v in out.items()}


class Case(unittest.TestCase):
    def quenzo(self, *args, workdir=None, preexec_fn=None):
        q = h.Quenzo(*args, workdir=workdir, preexec_fn=preexec_fn).wait_serving()
        self.addCleanup(q.stop)
        return q

    def saving_errors(self, q, expect=0, timeout=5):
        """The "Error saving to cache" log lines. quenzo logs them before it replies, but the
        harness collects standard error on a thread of its own: wait (up to timeout) until
        at least expect of them have arrived."""
        lines = lambda: [l for l in h.log_lines(q.stderr())  # noqa: E731
                         if l.startswith("Error saving to cache: ")]
        hh.wait_until(lambda: len(lines()) >= expect, timeout)
        return lines()

    def assert_entries_whole(self, cache, host, body_of):
        """Every file of every entry of host below cache holds exactly what the origin served
        for it (or the content type it served), never a part; and no temporary file is left
        over anywhere in the cache. body_of maps a request path to the expected body."""
        self.assertEqual(hh.temporary_files(cache), [])
        for rel, files in entry_files(os.path.join(cache, host)).items():
            path = "/" + rel
            for suffix, data in files.items():
                want = b"text/plain" if suffix == ".headers~" else body_of(path)
                self.assertEqual(data, want, "%s%s is not whole" % (rel, suffix))


# ---- 1. Hostile clients ----

class HostileClients(Case):
    """One quenzo in front of an origin that serves every path, with its cache directory deep
    inside its working directory, so that anything written outside the cache lands where the
    test can see it."""

    @classmethod
    def setUpClass(cls):
        cls.ups = up.Upstreams()

        async def origin(req, w):
            path = req.target.split("?")[0]
            if path.startswith("/modules/big"):
                body = b"b" * (8 << 20)
            elif path.startswith("/modules/missing"):
                w.write(up.response(404, (("Content-Type", "text/plain"),), b"missing"))
                return True
            else:
                body = text_body(path)
            w.write(up.response(200, (("Content-Type", "text/plain"),), body))
            return True
        cls.origin = cls.ups.add(origin)
        cls.q = h.Quenzo("-cachedir", "a/b/c/d/cache", "-upstream", cls.origin.base).wait_serving()
        cls.cache = os.path.join(cls.q.workdir, "a/b/c/d/cache")
        # The upstream client sets itself up on first use: its descriptors belong to the baseline.
        hh.get(cls.q.port, "/modules/warm.txt", host="w", timeout=30)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.q.stop()
        finally:
            cls.ups.close()

    def setUp(self):
        self.port = self.q.port
        self.baseline = self.own_descriptors()

    def own_descriptors(self):
        """Descriptors beside the pooled connections to the origin, which the pool may keep."""
        return hh.stats(self.q.proc.pid)["fds"] - self.origin.open

    def tearDown(self):
        # Whatever the case did, the service still answers, and it released what it held.
        self.assertTrue(self.q.alive())
        self.assertEqual(hh.get(self.port, "/metrics", timeout=10)[0], 200)
        released = hh.wait_until(lambda: self.own_descriptors() <= self.baseline + 1, 60)
        self.assertTrue(released, "descriptors still held: %d, before the case %d"
                        % (self.own_descriptors(), self.baseline))
        self.assertNoCanary()

    def assertNoCanary(self):
        """Nothing named after the canary outside the cache: not in the working directory
        tree, and not at the top of the temporary directory or of the file system, where a
        path that climbed out of the working directory would land."""
        planted = [os.path.join(d, n) for d, dirs, names in os.walk(self.q.workdir)
                   for n in names + dirs if CANARY in n and not d.startswith(self.cache)]
        for top in (tempfile.gettempdir(), "/"):
            planted += [os.path.join(top, n) for n in os.listdir(top) if CANARY in n]
        self.assertEqual(planted, [])
        outside = [os.path.join(d, n) for d, _, names in os.walk(self.q.workdir) for n in names
                   if not d.startswith(self.cache)]
        self.assertEqual(outside, [])

    def test_bad_requests_get_a_4xx_and_the_connection_closes(self):
        big = b"a" * 70000
        cases = [
            ("no version", b"GET /modules/a.js\r\nHost: x\r\n\r\n"),
            ("unknown version", b"GET /modules/a.js HTTP/1.x\r\nHost: x\r\n\r\n"),
            ("blank in target", b"GET /modules/a b.js HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("NUL in target", b"GET /modules/a\x00.js HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("NUL in header", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nX-A: a\x00b\r\n\r\n"),
            ("NUL in Host", b"GET /modules/a.js HTTP/1.1\r\nHost: x\x00y\r\n\r\n"),
            ("header without colon", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nBogus\r\n\r\n"),
            ("blank before colon", b"GET /modules/a.js HTTP/1.1\r\nHost : x\r\n\r\n"),
            ("control byte in name", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nX\x01A: 1\r\n\r\n"),
            ("no Host", b"GET /modules/a.js HTTP/1.1\r\n\r\n"),
            ("two Hosts", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"),
            ("Host with a slash", b"GET /modules/a.js HTTP/1.1\r\nHost: ../../" + CANARY.encode() + b"\r\n\r\n"),
            ("Host with a backslash", b"GET /modules/a.js HTTP/1.1\r\nHost: ..\\x\r\n\r\n"),
            ("escape without digits", b"GET /modules/a%zz.js HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("escape cut short", b"GET /modules/a.js% HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("escape of one digit", b"GET /modules/a%4 HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("relative target", b"GET modules/a.js HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("absolute form, bad host", b"GET http://a\\b/modules/x.js HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("absolute form, no scheme", b"GET ://x/modules/a.js HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("oversized header", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nX-Big: " + big + b"\r\n\r\n"),
            ("a megabyte of headers", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\n" + b"X-N: v\r\n" * 131072 + b"\r\n"),
            ("oversized request line", b"GET /modules/" + big + b" HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("body over the limit", b"POST /modules/a.js HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n"),
            ("two lengths", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
            ("bad length", b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"),
            ("length and chunked", b"POST /modules/a.js HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
            ("bad chunk size", b"POST /modules/a.js HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
            ("unknown coding", b"POST /modules/a.js HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"),
        ]
        follow = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
        for name, req in cases:
            with self.subTest(name):
                replies = hh.exchange(self.port, req + follow, timeout=10)
                # One 4xx reply with its connection closed, or no reply at all: the request
                # pipelined behind the bad one is never answered.
                self.assertLessEqual(len(replies), 1, replies)
                if replies:
                    status, headers, _ = replies[0]
                    self.assertIn(status, (400, 413, 414, 431), replies[0])
                    self.assertEqual(headers.get("connection"), "close")
        self.assertEqual(self.origin_requests_for("/modules/a.js"), 0)

    def origin_requests_for(self, path):
        return len([r for r in self.origin.requests if r.target.split("?")[0] == path])

    def test_odd_but_valid_targets_stay_inside_the_cache(self):
        c = CANARY
        # (target, Host, expected status, Location or None, entry below the cache or None)
        cases = [
            ("/modules/../../../%s" % c, "h", 301, "/%s" % c, None),
            ("/modules/%%2e%%2e/%%2e%%2e/%s.js" % c, "h", 301, "/%s.js" % c, None),
            ("/modules/x/..%%2f..%%2f..%%2f%s.js" % c, "h", 301, "/%s.js" % c, None),
            ("/modules/.%%2e/.%%2e/%s.js?v=1" % c, "h", 301, "/%s.js?v=1" % c, None),
            ("/modules//%s.js" % c, "h", 301, "/modules/%s.js" % c, None),
            ("/modules/e0%%2F..%%2F..%%2F%s.js" % c, "h", 301, "/%s.js" % c, None),
            # Encoded separators and NUL: fetched, never cached.
            ("/modules/e1%%2F%s.js" % c, "h", 200, None, None),
            ("/modules/e2%%5c..%%5c..%%5c%s.js" % c, "h", 200, None, None),
            ("/modules/e3%%00%s.js" % c, "h", 200, None, None),
            # The query is a directory level of its own, cleaned so that it cannot climb.
            ("/modules/q1.js?../../../../%s" % c, "h", 200, None, "h/%s/modules/q1.js" % c),
            ("/modules/q2.js?a/../../b%%2F..%%2F..%%2F%s" % c, "h", 200, None,
             "h/b%%2F..%%2F..%%2F%s/modules/q2.js" % c),
            ("/modules/q3.js?/../%s/:x" % c, "h", 200, None, "h/%s/_x/modules/q3.js" % c),
            ("/modules/q4.js?%%00%s" % c, "h", 200, None, "h/%%00%s/modules/q4.js" % c),
            # The host, from the header or from an absolute target, cannot climb either.
            ("/modules/h1.js", "..", 200, None, "modules/h1.js"),
            ("/modules/h2.js", "..:80", 200, None, ".._80/modules/h2.js"),
            ("/modules/h3.js", "%2e%2e", 200, None, "%2e%2e/modules/h3.js"),
            ("http://../modules/h4.js", "h", 200, None, "modules/h4.js"),
            ("http://u@..:1/modules/h5.js?..", "h", 200, None, ".._1/modules/h5.js"),
            ("http://h/modules/../../%s.js" % c, "h", 301, "/%s.js" % c, None),
            # Names the file system refuses: the reply still goes out.
            ("/modules/long.js?" + "q" * 300, "h", 200, None, None),
            ("/modules/" + "n" * 300 + ".js", "h", 200, None, None),
        ]
        before = set(entry_names(self.cache))
        for target, host, status, location, entry in cases:
            with self.subTest(target=target[:80], host=host):
                got_status, headers, body = hh.get(self.port, target, host=host, timeout=20)
                self.assertEqual(got_status, status, body[:200])
                if location is not None:
                    self.assertEqual(headers.get("location"), location)
                else:
                    self.assertEqual(body, text_body(origin_path(target)))
                if entry is not None:
                    self.assertEqual(entry_names(self.cache).get(entry), ["", ".headers~", ".min~"])
        # Only the entries named above exist.
        wanted = {e for *_, e in cases if e}
        self.assertEqual(set(entry_names(self.cache)) - before - wanted, set())
        # Each failing step is logged: for the query, the directory and the three files; for
        # the path's last element, the three files.
        ours = lambda: [l for l in self.saving_errors(self.q)  # noqa: E731
                        if "q" * 300 in l or "n" * 300 in l]
        hh.wait_until(lambda: len(ours()) >= 7, 5)
        errors = ours()
        self.assertEqual(len([l for l in errors if "q" * 300 in l]), 4, errors)
        self.assertEqual(len([l for l in errors if "n" * 300 in l]), 3, errors)

    def test_pipelined_requests_are_answered_in_order(self):
        reqs, want = [], []
        for i in range(40):
            kind = i % 5
            if kind == 0:
                reqs.append(b"GET /metrics HTTP/1.1\r\nHost: p\r\n\r\n")
                want.append((200, None))
            elif kind == 1:
                path = "/modules/pipe/%d.txt" % (i % 3)  # misses first, hits after
                reqs.append(b"GET %s HTTP/1.1\r\nHost: p\r\n\r\n" % path.encode())
                want.append((200, text_body(path)))
            elif kind == 2:
                reqs.append(b"GET /modules/missing%d HTTP/1.1\r\nHost: p\r\n\r\n" % i)
                want.append((404, b"missing"))
            elif kind == 3:
                reqs.append(b"HEAD /modules/pipe/0.txt HTTP/1.1\r\nHost: p\r\n\r\n")
                want.append((200, b""))
            else:
                reqs.append(b"GET /nowhere HTTP/1.1\r\nHost: p\r\n\r\n")
                want.append((404, b"404 page not found\n"))
        with hh.connect(self.port, 60) as s:
            s.sendall(b"".join(reqs))
            reader = hh.ReplyReader(s)
            for i, (status, body) in enumerate(want):
                got = reader.read(head_request=reqs[i].startswith(b"HEAD"))
                self.assertEqual(got[0], status, (i, got))
                if body is not None:
                    self.assertEqual(got[2], body, i)

        # A bad request in the middle: what came before is answered, then a 400, then nothing.
        data = (b"GET /modules/pipe/1.txt HTTP/1.1\r\nHost: p\r\n\r\n"
                b"GET /modules/x%zz HTTP/1.1\r\nHost: p\r\n\r\n"
                b"GET /modules/pipe/2.txt HTTP/1.1\r\nHost: p\r\n\r\n")
        replies = hh.exchange(self.port, data, timeout=20)
        self.assertEqual([r[0] for r in replies], [200, 400])

    def test_clients_that_vanish(self):
        hh.get(self.port, "/modules/big.bin", host="v", timeout=60)  # cached: later ones are hits
        # The other clients' file too: while the vanishing ones keep the origin busy with
        # 8 MiB bodies, a fetch of it could take longer than the 10-second upstream limit on a
        # loaded machine. What is tested is that quenzo answers, not that the origin does.
        hh.get(self.port, "/modules/v.txt", host="v", timeout=60)
        head = b"GET /modules/v.txt HTTP/1.1\r\nHost: v\r\n"

        def half_header(rst):
            s = hh.connect(self.port, 10)
            s.sendall(head[:20])
            hh.reset(s) if rst else s.close()

        def half_body(rst):
            s = hh.connect(self.port, 10)
            s.sendall(b"POST /modules/v.txt HTTP/1.1\r\nHost: v\r\nContent-Length: 1000\r\n\r\n" + b"x" * 10)
            hh.reset(s) if rst else s.close()

        def mid_reply(rst, target):
            s = hh.connect(self.port, 60)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET %s HTTP/1.1\r\nHost: v\r\n\r\n" % target)
            s.recv(1024)
            hh.reset(s) if rst else s.close()

        def before_reply(rst):
            s = hh.connect(self.port, 10)
            s.sendall(b"GET /modules/big-miss%d.bin HTTP/1.1\r\nHost: v\r\n\r\n" % random.randrange(1 << 30))
            hh.reset(s) if rst else s.close()

        jobs = []
        for i in range(20):
            rst = i % 2 == 0
            jobs += [lambda rst=rst: half_header(rst), lambda rst=rst: half_body(rst),
                     lambda rst=rst: mid_reply(rst, b"/modules/big.bin"),
                     lambda rst=rst: mid_reply(rst, b"/modules/big-fresh%d.bin" % random.randrange(1 << 30)),
                     lambda rst=rst: before_reply(rst)]
        vanishing = h.Jobs(jobs)
        # Other clients are answered all along.
        for _ in range(1000):
            if not vanishing.running():
                break
            status, _, body = hh.get(self.port, "/modules/v.txt", host="v", timeout=30)
            self.assertEqual((status, body), (200, text_body("/modules/v.txt")))
        self.assertEqual(vanishing.finish(60), [])
        status, _, body = hh.get(self.port, "/modules/big.bin", host="v", timeout=60)
        self.assertEqual((status, len(body)), (200, 8 << 20))

    def test_unfinished_request_and_a_crowd_of_idle_connections(self):
        n = 3000
        hh.raise_descriptor_limit(n + 1000)
        pid = self.q.proc.pid
        hh.get(self.port, "/modules/crowd/hit.txt", host="i", timeout=30)
        before = hh.stats(pid)
        unfinished = hh.connect(self.port, 30)
        unfinished.sendall(b"GET /modules/crowd/hit.txt HTTP/1.1\r\nHost: i\r\nX-A: 1\r\n")
        idle = []
        try:
            for _ in range(n):
                idle.append(hh.connect(self.port, 30))
            held = hh.wait_until(lambda: hh.stats(pid)["fds"] >= before["fds"] + n, 120)
            self.assertTrue(held, "the idle connections were not all accepted")
            # Hits and misses are answered while every one of them is held.
            for i in range(10):
                for path in ("/modules/crowd/hit.txt", "/modules/crowd/miss%d.txt" % i):
                    status, _, body = hh.get(self.port, path, host="i", timeout=30)
                    self.assertEqual((status, body), (200, text_body(path)))
            during = hh.stats(pid)
            self.assertLessEqual(during["threads"], before["threads"] + 1)
        finally:
            for s in idle:
                s.close()
        # The unfinished request is still waiting; finished now, it is answered.
        unfinished.sendall(b"\r\n")
        reply = hh.ReplyReader(unfinished).read()
        unfinished.close()
        self.assertEqual((reply[0], reply[2]), (200, text_body("/modules/crowd/hit.txt")))



# ---- 2. Broken upstreams ----

def gzip_bomb(decoded_size):
    """A gzip member that decodes to decoded_size zero bytes, made a megabyte at a time."""
    z = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    chunk = bytes(1 << 20)
    out = [z.compress(chunk) for _ in range(decoded_size >> 20)]
    out.append(z.flush())
    return b"".join(out)


class BrokenUpstreams(Case):
    """Each fault gets its own upstream and its own quenzo, all at the same time, so that the
    cases that wait out the 10-second limit wait together. The first request for a file meets
    the fault; after it the upstream is mended, and the next request must reach it again and
    get the whole file: a failed fetch leaves nothing behind that a hit could serve."""

    PATH = "/modules/f.txt"

    def setUp(self):
        self.ups = up.Upstreams()
        self.addCleanup(self.ups.close)

    def test_faults(self):
        body = text_body(self.PATH)
        whole = gzip.compress(body)
        bomb = gzip_bomb(300 << 20)  # past the client's 256 MiB limit on a decoded body

        async def reset_mid_body(req, w):
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000)
            await w.drain()
            await asyncio.sleep(0.05)
            return up.RESET

        async def closed_mid_body(req, w):
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000)
            return False

        async def slow_body(req, w):
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n")
            try:
                for _ in range(100):
                    w.write(b"x")
                    await w.drain()
                    await asyncio.sleep(1)
            except ConnectionError:
                pass  # the client gave up, as it should
            return False

        async def endless_body(req, w):
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")
            try:
                for _ in range(100000):  # ends by the client's limit long before the count
                    w.write(b"400\r\n" + b"e" * 1024 + b"\r\n")
                    await w.drain()
                    await asyncio.sleep(0.01)
            except ConnectionError:
                pass
            return False

        end = self.ups.until_end_of(self)

        async def silent(req, w):
            await end.wait()  # never answers while the test runs
            return False

        def raw(data):
            async def script(req, w):
                w.write(data)
                return False
            return script

        gz = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
        refused = "http://127.0.0.1:%d" % up.refused_port()
        # (name, script or None for the refused port, status, body of the first reply)
        error_502 = b"Error communicating with the upstream server\n"
        error_500 = b"Error reading the upstream response\n"
        cases = [
            ("refused", None, 502, error_502),
            ("reset mid-body", reset_mid_body, 500, error_500),
            ("closed mid-body", closed_mid_body, 500, error_500),
            ("body slower than the limit", slow_body, 500, error_500),
            ("body that never ends", endless_body, 500, error_500),
            ("accepts and never answers", silent, 502, error_502),
            ("not HTTP", raw(b"SSH-2.0-OpenSSH\r\n\r\n"), 502, error_502),
            ("head cut off", raw(b"HTTP/1.1 200 OK\r\nContent-Type: text/pl"), 502, error_502),
            ("bad status line", raw(b"HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok"), 502, error_502),
            ("bad length", raw(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nok"), 502, error_502),
            ("bad chunk", raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nzz\r\n"),
             500, error_500),
            ("corrupt gzip", raw((gz % 30).encode() + b"\x1f\x8b\x08\x00" + b"\xff" * 26), 500, error_500),
            ("truncated gzip", raw((gz % (len(whole) // 2)).encode() + whole[:len(whole) // 2]),
             500, error_500),
            ("gzip bomb", raw((gz % len(bomb)).encode() + bomb), 500, error_500),
        ]
        mended = {}
        quenzos = {}
        for name, script, _, _ in cases:
            if script is None:
                quenzos[name] = self.quenzo("-cachedir", "c", "-upstream", refused)
                continue
            state = {"broken": True}

            async def faulty(req, w, script=script, state=state):
                if state["broken"]:
                    return await script(req, w)
                w.write(up.response(200, (("Content-Type", "text/plain"),), body))
                return True
            u = self.ups.add(faulty)
            mended[name] = (state, u)
            quenzos[name] = self.quenzo("-cachedir", "c", "-upstream", u.base)

        async def ok(req, w):
            w.write(up.response(200, (("Content-Type", "text/plain"),), body))
            return True

        # A redirect loop between two upstreams, and /health with one that never answers.
        loop_state = {"broken": True}

        async def bounce_a(req, w):
            if not loop_state["broken"]:
                return await ok(req, w)
            w.write(up.response(302, (("Location", loop_b.base + req.target),), b""))
            return True

        async def bounce_b(req, w):
            w.write(up.response(302, (("Location", loop_a.base + req.target),), b""))
            return True
        loop_a, loop_b = self.ups.add(bounce_a), self.ups.add(bounce_b)
        cases.append(("redirect loop", bounce_a, 502, error_502))
        mended["redirect loop"] = (loop_state, loop_a)
        quenzos["redirect loop"] = self.quenzo("-cachedir", "c", "-upstream", loop_a.base)
        mute, good = self.ups.add(silent), self.ups.add(ok)
        health_q = self.quenzo("-cachedir", "c", "-upstream", mute.base + "," + good.base)

        results = {}

        def first(name, q, target):
            try:
                # Only ends a hang: the gzip bomb alone is seconds of decoding under ASan.
                results[name] = hh.get(q.port, target, timeout=240)
            except Exception as e:
                raise AssertionError("%s: %r" % (name, e)) from e
        jobs = [lambda name=name: first(name, quenzos[name], self.PATH) for name, *_ in cases]
        jobs.append(lambda: first("health", health_q, "/health"))
        firsts = h.Jobs(jobs)
        # Every quenzo answers other clients while its fetch is stuck. Where the upstream never
        # ends the fetch, only quenzo's 10-second limit does, and that shows by order rather
        # than by a time: a /metrics reply comes back while the first reply is still awaited.
        # Each quenzo is asked on a thread of its own, so that no reply waits behind another's;
        # the time-out on each only ends a hang.
        stuck = {"body slower than the limit", "body that never ends", "accepts and never answers",
                 "health"}
        stalls = []
        answered_while_stuck = set()

        def watch(name, q):
            while name not in results and firsts.running():
                try:
                    status = hh.get(q.port, "/metrics", timeout=60)[0]
                except OSError as e:
                    stalls.append((name, e))
                    return
                if status != 200:
                    stalls.append((name, status))
                if name not in results:
                    answered_while_stuck.add(name)
                time.sleep(0.2)
        watchers = [lambda name=name, q=q: watch(name, q)
                    for name, q in list(quenzos.items()) + [("health", health_q)]]
        self.assertEqual(h.run_threads(watchers, 300), [])
        self.assertEqual(firsts.finish(60), [])
        self.assertEqual(stalls, [])
        self.assertEqual(stuck - answered_while_stuck, set())

        for name, _, status, first_body in cases:
            with self.subTest(name):
                reply = results[name]
                self.assertEqual((reply[0], reply[2]), (status, first_body))
                q = quenzos[name]
                self.assertEqual(hh.tree(os.path.join(q.workdir, "c")), {}, "a failed fetch left files")
                if name not in mended:
                    continue
                state, u = mended[name]
                state["broken"] = False
                seen = len(u.requests)
                reply = hh.get(q.port, self.PATH, timeout=30)
                self.assertEqual((reply[0], reply[2]), (200, body))
                self.assertGreater(len(u.requests), seen)
                self.assertTrue(q.alive())

        records = {r["upstream"]: r for r in json.loads(results["health"][2])}
        self.assertTrue(records[good.base]["reachable"])
        self.assertFalse(records[mute.base]["reachable"])

    def test_very_large_body_is_served_and_stored_whole(self):
        # Far larger than every buffer on the way, and small enough that its fetch takes a
        # fraction of the 10-second limit even on a loaded machine under ASan, where 32 MiB
        # took from 3 to more than 10 seconds.
        big = bytes(random.getrandbits(8) for _ in range(1 << 16)) * 256  # 16 MiB

        async def large(req, w):
            w.write(up.response(200, (("Content-Type", "application/octet-stream"),), big))
            return True
        u = self.ups.add(large)
        q = self.quenzo("-cachedir", "c", "-upstream", u.base)
        for _ in range(2):
            status, headers, got = hh.get(q.port, "/modules/big.bin", timeout=120)
            self.assertEqual((status, len(got)), (200, len(big)))
            self.assertTrue(got == big)
        self.assertEqual(len(u.requests), 1)
        entry = os.path.join(q.workdir, "c", "x", "modules", "big.bin")
        for suffix in ("", ".min~"):
            self.assertEqual(os.path.getsize(entry + suffix), len(big))
        self.assertEqual(metrics(q.port), (2, 1, 1))



# ---- 3. The disk ----

def disk_body(path):
    """Bodies of the disk tests: files under /modules/full/ are large (about 200 KB)."""
    return text_body(path) * (100 if "/full/" in path else 1)


class DiskCase(Case):
    """Cache directories that cannot be written, fill up, hold directories where entries
    should be, lose files while the service runs, or are purged under heavy traffic. Replies
    must go out whole whatever the disk does, each failure must be logged, and what the cache
    holds afterwards must be whole."""

    def setUp(self):
        self.ups = up.Upstreams()
        self.addCleanup(self.ups.close)

        async def origin(req, w):
            path = req.target.split("?")[0]
            w.write(up.response(200, (("Content-Type", "text/plain"),), disk_body(path)))
            return True
        self.origin = self.ups.add(origin)
        self.workdir = tempfile.mkdtemp(prefix="quenzo-hardening-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.cache = os.path.join(self.workdir, "c")

    def start(self, preexec_fn=None):
        q = self.quenzo("-cachedir", "c", "-upstream", self.origin.base, workdir=self.workdir,
                        preexec_fn=preexec_fn)
        q.entries = os.path.join(self.cache, "x")  # hh.get sends the Host "x"
        return q

    def mount_tmpfs(self, options):
        """Mounts a tmpfs on the cache directory; False where this machine does not allow it."""
        os.makedirs(self.cache, exist_ok=True)
        if os.geteuid() != 0:
            return False
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.cache],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        if r.returncode != 0:
            return False
        self.addCleanup(subprocess.run, ["umount", "-l", self.cache], capture_output=True, timeout=30)
        return True

    def fetches(self, path):
        return len([r for r in self.origin.requests if r.target.split("?")[0] == path])

    def assert_served(self, q, path):
        status, _, body = hh.get(q.port, path, timeout=30)
        self.assertEqual((status, body), (200, disk_body(path)), path)


def as_nobody():
    """A preexec_fn that runs the child as the user nobody, or None where this process
    cannot switch to it."""
    import pwd
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        return None
    try:
        subprocess.run(["true"], user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=True)
    except (OSError, subprocess.SubprocessError):
        return None

    def drop():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    return drop


class ReadOnlyCache(DiskCase):
    """A cache directory that cannot be written. The strongest form is a read-only file
    system, which stops root too; without the right to mount one, permission bits do it, with
    quenzo run as an unprivileged user when the test runs as root. A group of its own, so that
    where neither is possible the skip shows in ctest rather than hiding in a passing group."""

    def test_read_only_cache_directory(self):
        preexec = None
        if not self.mount_tmpfs("ro,size=64k"):
            if os.geteuid() == 0:
                preexec = as_nobody()
                if preexec is None:
                    self.skipTest("no read-only mount here, and no unprivileged user to run quenzo as")
                os.chmod(self.workdir, 0o755)
            os.chmod(self.cache, 0o555)
            self.addCleanup(os.chmod, self.cache, 0o755)
        q = self.start(preexec)
        for _ in range(3):
            self.assert_served(q, "/modules/ro.txt")
        self.assertEqual(self.fetches("/modules/ro.txt"), 3)  # each one a miss
        self.assertEqual(metrics(q.port), (3, 0, 3))
        errors = self.saving_errors(q, expect=3 * 4)
        self.assertEqual(len(errors), 3 * 4, errors)  # the directory and three files, each time
        self.assertEqual(os.listdir(self.cache), [])


class Disk(DiskCase):
    def test_full_file_system(self):
        filler = os.path.join(self.cache, "filler")
        if self.mount_tmpfs("size=1m"):
            # Leave room for small files but not for the large bodies.
            with open(filler, "wb") as f:
                f.write(b"f" * (900 << 10))

            def make_room():
                os.unlink(filler)
            preexec = None
        else:
            # A file-size limit stands in for the full disk: writes past it fail with EFBIG
            # (the signal that would come with it is ignored, as a full disk sends none).
            def preexec():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
                resource.setrlimit(resource.RLIMIT_FSIZE, (100 << 10, hard))

            def make_room():
                hard = resource.prlimit(q.proc.pid, resource.RLIMIT_FSIZE)[1]
                resource.prlimit(q.proc.pid, resource.RLIMIT_FSIZE, (hard, hard))
        q = self.start(preexec)
        paths = ["/modules/full/%d.txt" % i for i in range(6)] + ["/modules/small.txt"]
        failures = []

        def client(i):
            for r in range(4):
                path = paths[(i + r) % len(paths)]
                status, _, body = hh.get(q.port, path, timeout=30)
                if (status, body) != (200, disk_body(path)):
                    failures.append((path, status, len(body)))
        self.assertEqual(h.run_threads([lambda i=i: client(i) for i in range(8)], 120), [])
        self.assertEqual(failures, [])
        self.assertTrue(any("Error saving to cache: write " in l for l in self.saving_errors(q, expect=1)))
        self.assert_entries_whole(self.cache, "x", disk_body)
        # The large files were never stored: each request for one reaches the upstream.
        before = self.fetches(paths[0])
        self.assert_served(q, paths[0])
        self.assertEqual(self.fetches(paths[0]), before + 1)
        # A small file fitted: it is a hit (clients that asked at the same time may each
        # have fetched it once before).
        small = self.fetches("/modules/small.txt")
        self.assert_served(q, "/modules/small.txt")
        self.assertEqual(self.fetches("/modules/small.txt"), small)

        make_room()
        self.assert_served(q, paths[0])
        self.assert_served(q, paths[0])
        self.assertEqual(self.fetches(paths[0]), before + 2)  # stored whole this time: a hit
        self.assert_entries_whole(self.cache, "x", disk_body)

    def test_entry_path_held_by_the_other_kind_of_file(self):
        q = self.start()
        # (stored first, then the one whose entry cannot be written, failing steps)
        cases = [
            ("/modules/app/main.txt", "/modules/app", 1),     # the entry path is a directory
            ("/modules/leaf", "/modules/leaf/child.txt", 4),  # a directory on it is a file
        ]
        for first, second, failing in cases:
            with self.subTest(second=second):
                self.assert_served(q, first)
                logged = len(self.saving_errors(q))
                for _ in range(2):
                    self.assert_served(q, second)
                self.assertEqual(self.fetches(second), 2)
                errors = self.saving_errors(q, expect=logged + 2 * failing)[logged:]
                self.assertEqual(len(errors), 2 * failing, errors)
                self.assert_served(q, first)
                self.assertEqual(self.fetches(first), 1)
        self.assert_entries_whole(self.cache, "x", disk_body)

    def run_clients(self, q, paths, clients, rounds, disturb):
        """clients threads request paths while disturb() runs on a thread of its own; every
        reply must be whole."""
        failures = []

        def client(c):
            for r in range(rounds):
                path = paths[(c * 7 + r) % len(paths)]
                status, _, body = hh.get(q.port, path, timeout=60)
                if (status, body) != (200, disk_body(path)):
                    failures.append((path, status, body[:80]))
        jobs = [lambda c=c: client(c) for c in range(clients)] + [disturb]
        self.assertEqual(h.run_threads(jobs, 180), [])
        self.assertEqual(failures, [])

    def test_files_deleted_under_a_running_service(self):
        q = self.start()
        paths = ["/modules/d/%d.txt" % i for i in range(10)]
        for p in paths:
            self.assert_served(q, p)
        rng = random.Random(7)

        def delete():
            for i in range(80):
                victim = os.path.join(q.entries, rng.choice(paths).lstrip("/"))
                how = i % 5
                try:
                    if how == 0:
                        os.unlink(victim)
                    elif how == 1:
                        os.unlink(victim + ".headers~")
                    elif how == 2:
                        os.unlink(victim + ".min~")
                    elif how == 3:
                        shutil.rmtree(os.path.dirname(victim), ignore_errors=True)
                    elif i % 20 == 4:
                        shutil.rmtree(self.cache, ignore_errors=True)
                except FileNotFoundError:
                    pass
                time.sleep(0.01)
        self.run_clients(q, paths, clients=6, rounds=50, disturb=delete)
        self.assert_entries_whole(self.cache, "x", disk_body)
        for p in paths:  # each entry is written again and then served
            self.assert_served(q, p)
            self.assert_served(q, p)
        self.assert_entries_whole(self.cache, "x", disk_body)
        self.assertTrue(q.alive())

    def test_purge_in_the_middle_of_heavy_traffic(self):
        q = self.start()
        paths = ["/modules/p/%d.txt" % i for i in range(12)] + ["/modules/full/p.txt"]
        purged = []

        def purge():
            for _ in range(40):
                status, _, body = hh.get(q.port, "/purge", timeout=60)
                purged.append((status, body))
                time.sleep(0.02)
        self.run_clients(q, paths, clients=8, rounds=150, disturb=purge)
        self.assertEqual(set(purged), {(200, b"cache cleared")})
        asides = lambda: [n for n in os.listdir(self.workdir) if ".old-" in n]  # noqa: E731
        self.assertEqual(hh.wait_until(lambda: not asides(), 60), True, asides())
        self.assert_entries_whole(self.cache, "x", disk_body)
        errors = [l for l in h.log_lines(q.stderr()) if "Error deleting the old cache" in l]
        self.assertEqual(errors, [])
        # What the traffic left in the cache is served as hits from now on.
        fetched = len(self.origin.requests)
        for p in paths:
            self.assert_served(q, p)
            self.assert_served(q, p)
        self.assertLessEqual(len(self.origin.requests) - fetched, len(paths))



# ---- 4. Load ----

WRK_UNIQUE_PATHS = """
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
local n = 0
function request()
  n = n + 1
  return wrk.format("GET", "/modules/slow/" .. id .. "-" .. n .. ".js")
end
"""

WRK_SUMMARY = {
    "requests": re.compile(r"(\d+) requests in ([\d.]+)s"),
    "socket errors": re.compile(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)"),
    "non-2xx": re.compile(r"Non-2xx or 3xx responses: (\d+)"),
    "rate": re.compile(r"Requests/sec:\s+([\d.]+)"),
}


class Load(Case):
    """wrk with 1,000 connections for 30 seconds, once against cache hits and once against
    misses that a slow upstream answers, with quenzo's threads, descriptors and resident
    memory sampled throughout. Nothing here asserts a rate: the figures are printed, and what
    is checked is that no request fails on hits, that threads do not grow with the number of
    waiting requests, and that memory does not keep growing."""

    CONNECTIONS = 1000
    SECONDS = 30
    SCRIPT = (b"/*! licence */\n// a comment\nfunction  add ( a ,  b ) {\n"
              b"  return a + b ;   // sum\n}\n\nvar total = add( 1 , 2 ) ;\n") * 40

    def setUp(self):
        self.wrk_path = shutil.which("wrk")
        self.assertIsNotNone(self.wrk_path, "wrk is missing: scripts/install-deps installs it")
        hh.raise_descriptor_limit(3 * self.CONNECTIONS + 1000)
        self.ups = up.Upstreams()
        self.addCleanup(self.ups.close)

    def wrk(self, url, *args):
        # wrk counts a request that takes longer than its time-out as a socket error, and a
        # thousand connections on a loaded machine under a sanitizer can take seconds each:
        # the time-out is longer than the run, so that a slow reply is never counted as a
        # failed one. A reply that never comes shows afterwards, as a connection quenzo still
        # holds once wrk is gone.
        cmd = [self.wrk_path, "-t", "2", "-c", str(self.CONNECTIONS), "-d", "%ds" % self.SECONDS,
               "--timeout", "%ds" % (3 * self.SECONDS), *args, url]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=self.SECONDS + 120)
        self.assertEqual(p.returncode, 0, p.stderr)
        out = {"text": p.stdout}
        m = WRK_SUMMARY["requests"].search(p.stdout)
        out["requests"], out["seconds"] = int(m.group(1)), float(m.group(2))
        m = WRK_SUMMARY["socket errors"].search(p.stdout)
        out["socket errors"] = dict(zip(("connect", "read", "write", "timeout"),
                                        (int(x) for x in m.groups()))) if m else {}
        m = WRK_SUMMARY["non-2xx"].search(p.stdout)
        out["non-2xx"] = int(m.group(1)) if m else 0
        out["rate"] = float(WRK_SUMMARY["rate"].search(p.stdout).group(1))
        return out

    def run_load(self, name, q, url, *wrk_args):
        """Runs wrk against url while sampling q; prints and returns (wrk figures, samples,
        the sample taken just before)."""
        before = hh.stats(q.proc.pid)
        sampler = hh.Sampler(q.proc.pid, 0.5)
        sampler.start()
        result = self.wrk(url, *wrk_args)
        samples = sampler.stop()
        self.assertTrue(q.alive())
        # Enough samples for the checks on each third of the run. How many more the sampler
        # takes depends on the turns its thread gets, which is not what is tested.
        self.assertGreaterEqual(len(samples), 6)
        pick = lambda k: [s[k] for s in samples]  # noqa: E731
        sys.stderr.write(
            "\n%s (%s): %.0f requests/s, %d requests, socket errors %s, non-2xx %d; "
            "threads %d before, %d..%d during; descriptors %d before, %d..%d during; "
            "RSS %.1f MiB before, %.1f..%.1f MiB during\n"
            % (name, os.path.basename(h.BINARY), result["rate"], result["requests"],
               result["socket errors"] or "none", result["non-2xx"], before["threads"],
               min(pick("threads")), max(pick("threads")), before["fds"], min(pick("fds")),
               max(pick("fds")), before["rss_kb"] / 1024, min(pick("rss_kb")) / 1024,
               max(pick("rss_kb")) / 1024))
        return result, samples, before

    def assert_memory_flat(self, samples):
        """Resident memory in the last third of the run stays near what the middle third
        reached: a run that keeps growing (a leak per request, buffers piling up) fails."""
        third = len(samples) // 3
        middle = max(s["rss_kb"] for s in samples[third:2 * third])
        last = max(s["rss_kb"] for s in samples[2 * third:])
        self.assertLess(last, middle * 1.25 + 64 * 1024, "RSS %d KiB, then %d KiB" % (middle, last))

    def test_cache_hits(self):
        async def origin(req, w):
            w.write(up.response(200, (("Content-Type", "application/javascript"),), self.SCRIPT))
            return True
        u = self.ups.add(origin)
        q = self.quenzo("-cachedir", "c", "-upstream", u.base)
        url = "http://127.0.0.1:%d/modules/app.js" % q.port
        self.assertEqual(hh.get(q.port, "/modules/app.js", host="127.0.0.1:%d" % q.port)[0], 200)
        result, samples, before = self.run_load("hits", q, url, "-H", "Accept-Encoding: gzip")
        self.assertEqual(result["socket errors"], {})
        self.assertEqual(result["non-2xx"], 0)
        self.assertEqual(len(u.requests), 1)  # every request of the run was a hit
        self.assertLessEqual(max(s["threads"] for s in samples), before["threads"])
        self.assert_memory_flat(samples)
        # The connections are let go when wrk is done.
        self.assertTrue(hh.wait_until(lambda: hh.stats(q.proc.pid)["fds"] <= before["fds"] + 2, 60))
        total, hits, misses = metrics(q.port)
        self.assertEqual((hits + 1, misses), (total, 1))

    def test_slow_misses(self):
        async def slow(req, w):
            await asyncio.sleep(1)
            w.write(up.response(200, (("Content-Type", "application/javascript"),), self.SCRIPT))
            return True
        u = self.ups.add(slow)
        q = self.quenzo("-cachedir", "c", "-upstream", u.base)
        self.assertEqual(hh.get(q.port, "/modules/slow/warm.js", timeout=30)[0], 200)
        script = os.path.join(q.workdir, "unique.lua")
        with open(script, "w") as f:
            f.write(WRK_UNIQUE_PATHS)
        url = "http://127.0.0.1:%d/" % q.port
        result, samples, before = self.run_load("slow misses", q, url, "-s", script)
        # Up to a thousand requests wait on the upstream at any time; they cost no threads.
        self.assertLessEqual(max(s["threads"] for s in samples), before["threads"])
        self.assertGreater(max(s["fds"] for s in samples), before["fds"] + self.CONNECTIONS)
        self.assertEqual(result["socket errors"], {})
        self.assertEqual(result["non-2xx"], 0)
        self.assert_memory_flat(samples)
        # Every request of the run was answered: the connections are let go when wrk is done.
        self.assertTrue(hh.wait_until(lambda: h.open_connections(q.port) == 0, 120),
                        h.open_connections(q.port))
        total, hits, misses = metrics(q.port)
        self.assertEqual(hits, 0)
        self.assertGreaterEqual(len(u.requests), result["requests"])



# ---- 5. Running out of file descriptors ----

class DescriptorExhaustion(Case):
    """quenzo with a low descriptor limit, flooded with more connections than it may hold:
    it must slow down (leave connections waiting, fail what needs a descriptor it cannot
    have) and never crash or spin a core, and serve as before once the flood is over."""

    LIMIT = 256

    def test_flood_past_the_descriptor_limit(self):
        ups = up.Upstreams()
        self.addCleanup(ups.close)

        async def origin(req, w):
            await asyncio.sleep(0.05)
            path = req.target.split("?")[0]
            w.write(up.response(200, (("Content-Type", "text/plain"),), text_body(path)))
            return True
        u = ups.add(origin)

        def lower_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))
        # No connection cap below the descriptor limit: the process is to run out.
        q = self.quenzo("-cachedir", "c", "-upstream", u.base, "-max-connections", "100000",
                        preexec_fn=lower_limit)
        pid = q.proc.pid
        hh.raise_descriptor_limit(4 * self.LIMIT + 1000)
        hit = "/modules/hit.txt"
        self.assertEqual(hh.get(q.port, hit, timeout=30)[2], text_body(hit))

        # Saturated: every descriptor taken by idle clients, more of them waiting to get in.
        idle = []
        try:
            for _ in range(self.LIMIT + 200):
                idle.append(hh.connect(q.port, 30))
            self.assertTrue(hh.wait_until(lambda: "too many open files" in q.stderr(), 120),
                            q.stderr()[-2000:])
            before = hh.stats(pid)
            time.sleep(3)
            after = hh.stats(pid)
            busy = (after["cpu"] - before["cpu"]) / (after["t"] - before["t"])
            self.assertLess(busy, 0.3, "CPU share while saturated")
            self.assertTrue(q.alive())
        finally:
            for s in idle:
                s.close()

        # A flood of real requests near the limit: each gets an answer, slowly if need be.
        # Fetches and cache writes may fail for want of a descriptor (502, or a write error
        # logged); a reply that is sent is whole.
        outcomes = []

        def client(i):
            for r in range(3):
                path = hit if r == 0 else "/modules/flood/%d-%d.txt" % (i, r)
                status, _, body = hh.get(q.port, path, timeout=120)
                outcomes.append(status if status != 200 or body == text_body(path) else "torn")
        self.assertEqual(h.run_threads([lambda i=i: client(i) for i in range(2 * self.LIMIT)], 180), [])
        self.assertEqual(set(outcomes) - {200, 502}, set(), outcomes)
        self.assertGreater(outcomes.count(200), 0)
        self.assertTrue(q.alive())

        # The flood is over: descriptors come back (but for the pooled upstream connections),
        # and hits and misses are served as before.
        self.assertTrue(hh.wait_until(lambda: hh.stats(pid)["fds"] - u.open < 32, 60),
                        (hh.stats(pid), u.open))
        for path in (hit, "/modules/after.txt", "/modules/after.txt"):
            status, _, body = hh.get(q.port, path, timeout=30)
            self.assertEqual((status, body), (200, text_body(path)))
        self.assertEqual(len([r for r in u.requests if r.target == "/modules/after.txt"]), 1)


if __name__ == "__main__":
    h.main()
