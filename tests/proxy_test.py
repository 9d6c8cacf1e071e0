#!/usr/bin/env python3
"""Integration tests of the caching proxy: the real quenzo binary in front of nginx serving
fixture files and of scripted upstreams for the faults (refused connections, resets mid-body,
bodies slower than the 10-second limit, redirect chains, garbage instead of HTTP).

Replies are decoded (gzip and raw DEFLATE), cache files are read from disk, and the counters,
the console lines and the /health JSON are checked. The cases that wait out the 10-second
limit run together in one test.

Usage: proxy_test.py PATH_TO_QUENZO [unittest arguments]
"""

import asyncio
import gzip
import http.client
import json
import os
import re
import socket
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_harness as h  # noqa: E402
import proxy_harness as up  # noqa: E402

SCRIPT = (b"/*! licence */\n// a comment\nfunction  add ( a ,  b ) {\n"
          b"  return a + b ;   // sum\n}\n\nvar total = add( 1 , 2 ) ;\n") * 40
CSS = b"/* theme */\nbody {\n  margin : 0px ;\n  color : #ffffff ;\n}\n" * 40
HTML = b"<!DOCTYPE html>\n<html>\n  <body>\n    <p>  hello  </p>\n  </body>\n</html>\n"
LATIN = b"/* caf\xe9 */\na {\n  content : \"\xe9\" ;\n}\n"

FILES = {
    "/modules/app.js": SCRIPT,
    "/modules/site.css": CSS,
    "/modules/page.html": HTML,
    "/modules/data.json": b'{"a": 1}\n',
    "/modules/latin/l.css": LATIN,
    "/modules/gz/big.js": SCRIPT,
}
NGINX_EXTRA = r"""
    location /modules/latin/ { types { } default_type "text/css; charset=iso-8859-1"; }
    location = /modules/old.js { return 301 /modules/app.js; }
    location /modules/gz/ { gzip on; gzip_min_length 1; gzip_types application/javascript; }
"""

METRICS = re.compile(rb"\AMetrics:\n- Total Requests: (\d+)\n- Cache Hits: (\d+)\n- Cache Misses: (\d+)\n\Z")


def request(port, target, method="GET", headers=None, host=None, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        hdrs = dict(headers or {})
        if host is not None:
            conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", host)
            for k, v in hdrs.items():
                conn.putheader(k, v)
            conn.endheaders()
        else:
            conn.request(method, target, headers=hdrs)
        res = conn.getresponse()
        body = res.read()
        return res.status, res.getheaders(), body
    finally:
        conn.close()


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def decoded(headers, body):
    coding = header(headers, "Content-Encoding")
    if coding == "gzip":
        return gzip.decompress(body)
    if coding == "deflate":
        return zlib.decompress(body, -15)  # raw DEFLATE: a zlib reader would refuse it
    assert coding is None, coding
    return body


def metrics(port):
    status, _, body = request(port, "/metrics")
    m = METRICS.match(body)
    assert status == 200 and m, body
    return tuple(int(x) for x in m.groups())


class ProxyCase(unittest.TestCase):
    def start(self, *args):
        q = h.Quenzo("-cachedir", "c", *args).wait_serving()
        self.addCleanup(q.stop)
        q.cache = os.path.join(q.workdir, "c", "127.0.0.1_%d" % q.port)
        return q

    def get(self, q, target, **kw):
        return request(q.port, target, **kw)

    def entry(self, q, rel):
        """The three files of an entry: (fetched, content type, processed); None if absent."""
        p = os.path.join(q.cache, rel)
        out = []
        for suffix in ("", ".headers~", ".min~"):
            try:
                with open(p + suffix, "rb") as f:
                    out.append(f.read())
            except OSError:
                out.append(None)
        return tuple(out)

    def logs(self, q):
        return h.log_lines(q.stderr())

    def upstream_errors(self, q, expect=None, timeout=5):
        """The "Error communicating" log lines. quenzo writes them before it replies, and
        q.stderr() returns only once the harness's reader has taken everything written so far,
        so after a reply every line of its request is there. With `expect`, also wait (up to
        timeout) until that many have arrived, for lines written after the reply began."""
        deadline = time.monotonic() + timeout
        while True:
            lines = [l for l in self.logs(q) if l.startswith("Error communicating")]
            if expect is None or len(lines) >= expect or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)


class WithNginx(ProxyCase):
    @classmethod
    def setUpClass(cls):
        cls.nginx = up.Nginx(FILES, NGINX_EXTRA)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()

    def nginx_hits(self, path):
        return [r for r in self.nginx.requests() if r[0].split(" ")[1] == path]

    def test_miss_then_hit(self):
        q = self.start("-upstream", self.nginx.base)
        status, headers, body = self.get(q, "/modules/app.js", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(status, 200)
        self.assertEqual(header(headers, "Content-Type"), "application/javascript")
        self.assertEqual(header(headers, "Content-Encoding"), "gzip")
        self.assertEqual(header(headers, "Vary"), "Accept-Encoding")
        served = decoded(headers, body)
        # Minified: comments and blank runs gone, the important comment kept.
        self.assertLess(len(served), len(SCRIPT) * 0.6)
        self.assertIn(b"licence", served)
        self.assertNotIn(b"// a comment", served)
        self.assertIn(b"function add(a,b){", served)
        self.assertTrue(q.wait_stdout("cached /modules/app.js?\r\n"))
        fetched, ctype, processed = self.entry(q, "modules/app.js")
        self.assertEqual((fetched, ctype, processed), (SCRIPT, b"application/javascript", served))
        self.assertEqual(metrics(q.port), (1, 0, 1))

        # The hit: same reply, no upstream contact.
        before = len(self.nginx_hits("/modules/app.js"))
        status, headers, body = self.get(q, "/modules/app.js", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(status, 200)
        self.assertEqual(decoded(headers, body), served)
        self.assertEqual(header(headers, "Vary"), "Accept-Encoding")
        self.assertEqual(header(headers, "Content-Type"), "application/javascript")
        self.assertEqual(len(self.nginx_hits("/modules/app.js")), before)
        self.assertEqual(metrics(q.port), (2, 1, 1))
        self.assertEqual(q.stdout(), "cached /modules/app.js?\r\n")

        # The upstream saw the client's Host and the gzip request, nothing of the client's own.
        _, host, accept = self.nginx_hits("/modules/app.js")[-1]
        self.assertEqual(host, "127.0.0.1:%d" % q.port)
        self.assertEqual(accept, "gzip")

    def test_compression_on_miss_and_hit(self):
        q = self.start("-upstream", self.nginx.base)
        cases = [
            (None, None),
            ("gzip", "gzip"),
            ("deflate, gzip", "gzip"),
            ("gzip;q=0", "gzip"),
            ("x-gzip", "gzip"),
            ("deflate", "deflate"),
            ("GZIP", None),
            ("br", None),
        ]
        want = None
        for accept, coding in cases:
            with self.subTest(accept=accept):
                hdrs = {"Accept-Encoding": accept} if accept is not None else {}
                status, headers, body = self.get(q, "/modules/page.html", headers=hdrs)
                self.assertEqual(status, 200)
                self.assertEqual(header(headers, "Content-Encoding"), coding)
                if want is None:
                    want = decoded(headers, body)
                self.assertEqual(decoded(headers, body), want)
        self.assertEqual(metrics(q.port), (len(cases), len(cases) - 1, 1))
        # Only the first Accept-Encoding line counts.
        conn = http.client.HTTPConnection("127.0.0.1", q.port, timeout=10)
        conn.putrequest("GET", "/modules/page.html", skip_accept_encoding=True)
        conn.putheader("Accept-Encoding", "br")
        conn.putheader("Accept-Encoding", "gzip")
        conn.endheaders()
        res = conn.getresponse()
        self.assertIsNone(res.getheader("Content-Encoding"))
        self.assertEqual(res.read(), want)
        conn.close()

    def test_content_types(self):
        q = self.start("-upstream", self.nginx.base)
        cases = [
            # path, served type, stored type, served body is the stored processed file
            ("/modules/site.css", "text/css"),
            ("/modules/page.html", "text/html"),
            ("/modules/data.json", "application/json"),
        ]
        for path, ctype in cases:
            with self.subTest(path=path):
                status, headers, body = self.get(q, path)
                self.assertEqual(status, 200)
                self.assertEqual(header(headers, "Content-Type"), ctype)
                fetched, stored, processed = self.entry(q, path.lstrip("/"))
                self.assertEqual(stored, ctype.encode())
                self.assertEqual(fetched, FILES[path])
                # css is served minified by default, html and json as fetched.
                self.assertEqual(body, processed if ctype == "text/css" else fetched)
        # Style sheets and pages are minified and stored so, whether or not they are served so.
        self.assertEqual(self.entry(q, "modules/site.css")[2], b"body{margin:0;color:#fff}" * 40)
        self.assertEqual(self.entry(q, "modules/page.html")[2], b"<!doctype html><p>hello")
        # A type without a minifier passes unchanged.
        fetched, _, processed = self.entry(q, "modules/data.json")
        self.assertEqual(processed, fetched)

    def test_min_option_chooses_the_variant(self):
        q = self.start("-upstream", self.nginx.base, "-min", "html")
        status, headers, body = self.get(q, "/modules/app.js")
        self.assertEqual(status, 200)
        self.assertEqual(body, SCRIPT)  # javascript not listed: the fetched body
        fetched, _, processed = self.entry(q, "modules/app.js")
        self.assertEqual(fetched, SCRIPT)
        self.assertLess(len(processed), len(SCRIPT))  # minified all the same
        self.assertEqual(self.get(q, "/modules/app.js")[2], SCRIPT)
        status, headers, body = self.get(q, "/modules/page.html")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"<!doctype html><p>hello")  # html listed: minified

    def test_foreign_charset_keeps_its_type(self):
        whole = "text/css; charset=iso-8859-1"
        for args, note in ((), "default"), (("-min", whole), "listed"):
            with self.subTest(note):
                q = self.start("-upstream", self.nginx.base, *args)
                for _ in range(2):  # miss, then hit
                    status, headers, body = self.get(q, "/modules/latin/l.css")
                    self.assertEqual(status, 200)
                    self.assertEqual(header(headers, "Content-Type"), whole)
                    self.assertEqual(body, LATIN)
                self.assertEqual(self.entry(q, "modules/latin/l.css"), (LATIN, whole.encode(), LATIN))
                self.assertEqual(metrics(q.port), (2, 1, 1))

    def test_not_found_is_relayed_and_not_cached(self):
        q = self.start("-upstream", self.nginx.base + ",127.0.0.1:%d" % up.refused_port())
        for i in range(2):
            status, headers, body = self.get(q, "/modules/gz/missing.js", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(status, 404)
            self.assertEqual(header(headers, "Server")[:5], "nginx")
            # nginx gzipped its error page; the client decoded it, the relay is plain.
            self.assertIsNone(header(headers, "Content-Encoding"))
            self.assertIsNone(header(headers, "Vary"))
            self.assertIn(b"404 Not Found", body)
        self.assertEqual(self.entry(q, "modules/gz/missing.js"), (None, None, None))
        self.assertEqual(metrics(q.port), (2, 0, 2))
        self.assertEqual(q.stdout(), "")
        self.assertEqual(self.upstream_errors(q), [])  # the second upstream was never tried

    def test_gzip_encoded_answer_is_decoded(self):
        q = self.start("-upstream", self.nginx.base, "-min", "")
        status, headers, body = self.get(q, "/modules/gz/big.js")
        self.assertEqual(status, 200)
        self.assertEqual(body, SCRIPT)
        self.assertEqual(self.entry(q, "modules/gz/big.js")[0], SCRIPT)
        self.assertEqual(self.nginx_hits("/modules/gz/big.js")[-1][2], "gzip")

    def test_redirect_is_followed(self):
        q = self.start("-upstream", self.nginx.base, "-min", "")
        status, headers, body = self.get(q, "/modules/old.js")
        self.assertEqual(status, 200)
        self.assertEqual(body, SCRIPT)
        self.assertEqual(self.entry(q, "modules/old.js")[0], SCRIPT)

    def test_methods_other_than_get(self):
        q = self.start("-upstream", self.nginx.base)
        status, headers, body = self.get(q, "/modules/app.js", method="POST")
        self.assertEqual((status, body), (200, b"only get method are supported"))
        self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")
        status, headers, body = self.get(q, "/modules/app.js", method="HEAD")
        self.assertEqual((status, header(headers, "Content-Length"), body), (200, "29", b""))
        self.assertEqual(metrics(q.port), (0, 0, 0))

    def test_health(self):
        refused = "127.0.0.1:%d" % up.refused_port()
        ups = [self.nginx.base, refused, self.nginx.base + "/nope", ""]
        q = self.start("-upstream", ",".join(ups))
        status, headers, body = self.get(q, "/health?x=1", method="POST")
        self.assertEqual(status, 200)
        self.assertEqual(header(headers, "Content-Type"), "application/json")
        self.assertTrue(body.endswith(b"]\n"), body)
        records = json.loads(body)
        self.assertEqual(sorted(r["upstream"] for r in records), sorted(ups))
        for raw in re.findall(rb"\{[^{}]*\}", body):
            keys = re.findall(rb'"(\w+)":', raw)
            self.assertIn(keys, ([b"upstream", b"reachable", b"latency"],
                                 [b"upstream", b"reachable", b"latency", b"error"]))
        by = {r["upstream"]: r for r in records}
        self.assertEqual(by[self.nginx.base]["reachable"], True)
        self.assertNotIn("error", by[self.nginx.base])
        self.assertIsInstance(by[self.nginx.base]["latency"], int)
        self.assertGreater(by[self.nginx.base]["latency"], 0)
        self.assertEqual(by[refused]["reachable"], False)
        self.assertTrue(by[refused]["error"].startswith('Get "http://%s/ping": ' % refused))
        self.assertEqual(by[self.nginx.base + "/nope"]["error"], "<nil>")  # a 404
        self.assertIn(b'"error":"\\u003cnil\\u003e"', body)
        self.assertTrue(by[""]["error"].startswith('Get "http:///ping": '))
        self.assertEqual(metrics(q.port), (0, 0, 0))


class Faults(ProxyCase):
    @classmethod
    def setUpClass(cls):
        cls.ups = up.Upstreams()

    @classmethod
    def tearDownClass(cls):
        cls.ups.close()

    def serve(self, status=200, body=b"ok", headers=(("Content-Type", "application/javascript"),)):
        async def script(req, w):
            w.write(up.response(status, headers, body))
            return True
        return self.ups.add(script)

    def test_failover_and_all_failing(self):
        refused = "http://127.0.0.1:%d" % up.refused_port()

        async def garbage(req, w):
            w.write(b"this is not HTTP\r\n\r\n")
            return False
        bad = self.ups.add(garbage)
        good = self.serve(body=b"var  a = 1 ;")
        q = self.start("-upstream", ",".join([refused, bad.base, good.base]))
        status, headers, body = self.get(q, "/modules/a.js")
        self.assertEqual((status, body), (200, b"var a=1;"))
        errors = self.upstream_errors(q, expect=2)
        self.assertEqual(len(errors), 2, errors)
        self.assertTrue(errors[0].startswith(
            'Error communicating with the upstream server %s: Get "%s/modules/a.js": ' % (refused, refused)))
        self.assertTrue(errors[0].endswith("\r\n"))
        self.assertTrue(errors[1].startswith(
            'Error communicating with the upstream server %s: Get "%s/modules/a.js": ' % (bad.base, bad.base)))
        self.assertTrue(q.wait_stdout("cached /modules/a.js?\r\n"))

        # Every upstream failing: 502, one line each, a miss.
        q2 = self.start("-upstream", ",".join([refused, bad.base, "", " b"]))
        status, headers, body = self.get(q2, "/modules/a.js?v=1")
        self.assertEqual((status, body), (502, b"Error communicating with the upstream server\n"))
        self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(header(headers, "X-Content-Type-Options"), "nosniff")
        errors = self.upstream_errors(q2, expect=4)
        self.assertEqual(len(errors), 4, errors)
        self.assertIn('Get "http:///modules/a.js?v=1": no host in request URL', errors[2])
        self.assertIn('upstream server  b: Get "http:// b/modules/a.js?v=1": ', errors[3])
        self.assertEqual(metrics(q2.port), (1, 0, 1))
        self.assertEqual(q2.stdout(), "")

    def test_non_200_stops_the_search(self):
        a = self.serve(status=404, body=b"nope", headers=(("x-upstream", "a"), ("content-type", "text/plain")))
        b = self.serve()
        q = self.start("-upstream", a.base + "," + b.base)
        for _ in range(2):
            status, headers, body = self.get(q, "/modules/a.js", headers={"Accept-Encoding": "gzip"})
            self.assertEqual((status, body), (404, b"nope"))
            self.assertEqual(header(headers, "X-Upstream"), "a")
            self.assertIn(("X-Upstream", "a"), headers)  # canonical name
            self.assertEqual(header(headers, "Content-Type"), "text/plain")
        self.assertEqual(len(b.requests), 0)
        self.assertEqual(metrics(q.port), (2, 0, 2))

    def test_no_content_type(self):
        u = self.serve(headers=())
        q = self.start("-upstream", u.base)
        for _ in range(2):
            status, headers, body = self.get(q, "/modules/blob")
            self.assertEqual((status, body), (200, b"ok"))
            self.assertEqual(header(headers, "Content-Type"), "")
        self.assertEqual(self.entry(q, "modules/blob"), (b"ok", b"", b"ok"))

    def test_host_and_exact_target(self):
        u = self.serve(body=b"x")
        q = self.start("-upstream", u.base + "/base/")
        target = "/modules/a%2Fb.js?q=%41&z=a/../b"
        for _ in range(2):
            status, _, body = self.get(q, target, host="front.example:6000",
                                       headers={"Accept-Encoding": "br", "Cookie": "c=1", "X-Private": "1"})
            self.assertEqual((status, body), (200, b"x"))
        self.assertEqual(len(u.requests), 2)  # an encoded separator bypasses the cache
        req = u.requests[0]
        self.assertEqual(req.line, "GET /base/" + target + " HTTP/1.1")
        self.assertEqual(req.header("Host"), "front.example:6000")
        self.assertEqual(req.header("Accept-Encoding"), "gzip")
        names = sorted(k.lower() for k, _ in req.headers)
        self.assertEqual(names, ["accept-encoding", "host", "user-agent"])
        self.assertEqual(q.stdout(), "")
        self.assertFalse(os.path.exists(os.path.join(q.workdir, "c", "front.example_6000")))
        self.assertEqual(metrics(q.port), (2, 0, 2))
        # The same path without the encoded separator is cached as usual.
        self.get(q, "/modules/a/b.js", host="front.example:6000")
        self.assertTrue(q.wait_stdout("cached /modules/a/b.js?\r\n"))

    def test_redirect_chains(self):
        async def chain(req, w):
            n = int(req.target.rsplit("/", 1)[1])
            if n == 0:
                w.write(up.response(200, (("Content-Type", "text/plain"),), b"end"))
            else:
                w.write(up.response(302, (("Location", "/modules/r/%d" % (n - 1)),), b"moved"))
            return True
        u = self.ups.add(chain)
        q = self.start("-upstream", u.base)
        status, _, body = self.get(q, "/modules/r/10")
        self.assertEqual((status, body), (200, b"end"))
        status, _, body = self.get(q, "/modules/r/11")
        self.assertEqual(status, 502)
        errors = self.upstream_errors(q, expect=1)
        self.assertEqual(len(errors), 1)
        self.assertIn('Get "%s/modules/r/0": stopped after 10 redirects' % u.base, errors[0])

    def test_body_breaking_off(self):
        async def reset_ok(req, w):
            w.write(up.response(200, (), b"x" * 100)[:-60])
            await w.drain()
            await asyncio.sleep(0.05)
            return up.RESET

        async def reset_404(req, w):
            w.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\nX-A: 1\r\n\r\n" + b"p" * 300)
            await w.drain()
            await asyncio.sleep(0.05)
            return up.RESET
        ok = self.ups.add(reset_ok)
        nf = self.ups.add(reset_404)
        q = self.start("-upstream", ok.base)
        status, _, body = self.get(q, "/modules/a.js")
        self.assertEqual((status, body), (500, b"Error reading the upstream response\n"))
        self.assertEqual(self.upstream_errors(q), [])
        self.assertEqual(q.stdout(), "")
        self.assertEqual(metrics(q.port), (1, 0, 1))

        # A relayed answer whose body broke off must not look whole to the client: the part
        # arrives in a chunk and the last chunk never comes.
        q2 = self.start("-upstream", nf.base)
        raw = h.raw_exchange(q2.port, b"GET /modules/a.js HTTP/1.1\r\nHost: x\r\n\r\n")
        head, _, rest = raw.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 404 "), head)
        self.assertIn(b"\r\nTransfer-Encoding: chunked", head)
        self.assertIn(b"\r\nX-A: 1", head)
        self.assertNotIn(b"Content-Length", head)
        self.assertEqual(rest, b"12c\r\n" + b"p" * 300 + b"\r\n")
        errors = self.upstream_errors(q2, expect=1)
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith(
            'Error communicating with the upstream server %s: Get "%s/modules/a.js": ' % (nf.base, nf.base)))
        # HTTP/1.0 has no framing to leave unfinished: the connection is reset.
        with socket.create_connection(("127.0.0.1", q2.port), timeout=10) as s:
            s.sendall(b"GET /modules/a.js HTTP/1.0\r\n\r\n")
            with self.assertRaises(ConnectionResetError):
                while s.recv(65536):
                    pass
        self.assertEqual(metrics(q2.port), (2, 0, 2))
        # The server goes on serving.
        self.assertEqual(request(q2.port, "/metrics")[0], 200)

    def test_client_gone_does_not_stop_the_fetch(self):
        gone = threading.Event()

        async def held(req, w):
            # The answer leaves only once the client has closed its connection.
            while not gone.is_set():
                await asyncio.sleep(0.02)
            w.write(up.response(200, (("Content-Type", "text/css"),), b"a{}"))
            return True
        u = self.ups.add(held)
        q = self.start("-upstream", u.base)
        with socket.create_connection(("127.0.0.1", q.port), timeout=10) as s:
            s.sendall(b"GET /modules/gone.css HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % q.port)
        gone.set()
        self.assertTrue(q.wait_stdout("cached /modules/gone.css?\r\n", timeout=60))
        self.assertEqual(self.entry(q, "modules/gone.css")[:2], (b"a{}", b"text/css"))
        self.assertEqual(metrics(q.port), (1, 0, 1))

    def test_waiting_requests_cost_no_threads(self):
        release = threading.Event()

        async def held(req, w):
            while not release.is_set():
                await asyncio.sleep(0.02)
            w.write(up.response(200, (("Content-Type", "text/plain"),), req.target.encode()))
            return True
        u = self.ups.add(held)
        q = self.start("-upstream", u.base)
        threads_before = len(os.listdir("/proc/%d/task" % q.proc.pid))
        n = 300
        # Every exchange is under quenzo's 10-second limit, which would end the first ones
        # before the last arrive if they came slowly. So the requests go out from this thread
        # on connections of their own, one after the other, not from a thread each, which a
        # loaded machine starts slowly.
        socks = []
        self.addCleanup(lambda: [s.close() for s in socks])
        for i in range(n):
            s = socket.create_connection(("127.0.0.1", q.port), timeout=60)
            socks.append(s)
            s.sendall(b"GET /modules/w/%d?x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                      b"Connection: close\r\n\r\n" % (i, q.port))
        # The upstream holds every answer, so they all come to wait; the bound ends a hang.
        h.wait_until(lambda: u.open >= n, 120)
        self.assertEqual(u.open, n)  # every request waits on the upstream
        threads_held = len(os.listdir("/proc/%d/task" % q.proc.pid))
        release.set()
        for i, s in enumerate(socks):
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            ((status, _, body),) = h.split_responses(data)
            self.assertEqual((status, body), (200, ("/modules/w/%d?x" % i).encode()))
        self.assertLessEqual(threads_held, threads_before + 2)
        self.assertEqual(metrics(q.port), (n, 0, n))

    def test_ten_second_limits(self):
        """The cases that wait out the limit, run at the same time. The slow upstreams never
        finish by themselves (they are held until the test ends), so only quenzo's limit can
        end their exchanges, however late its timer fires."""
        end = self.ups.until_end_of(self)

        async def slow_body(req, w):
            w.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
            await w.drain()
            await end.wait()
            return False

        async def silent(req, w):
            await end.wait()
            return False
        slow = self.ups.add(slow_body)
        mute = self.ups.add(silent)
        good = self.serve()
        q = self.start("-upstream", ",".join([slow.base, good.base]))
        q2 = self.start("-upstream", ",".join([mute.base, good.base]))
        q3 = self.start("-upstream", ",".join([mute.base, good.base]))
        out = {}

        def run(name, fn):
            t0 = time.monotonic()
            out[name] = (fn(), time.monotonic() - t0)
        jobs = [
            lambda: run("slow body", lambda: request(q.port, "/modules/a.js", timeout=120)),
            lambda: run("silent", lambda: request(q2.port, "/modules/a.js", timeout=120)),
            lambda: run("health", lambda: request(q3.port, "/health", timeout=120)),
        ]
        self.assertEqual(h.run_threads(jobs, 150), [])

        (status, _, body), took = out["slow body"]
        self.assertEqual((status, body), (500, b"Error reading the upstream response\n"))
        self.assertGreater(took, 9)

        # A silent upstream is an upstream that failed: the next one answers.
        (status, _, body), took = out["silent"]
        self.assertEqual((status, body), (200, b"ok"))
        errors = self.upstream_errors(q2, expect=1)
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("imed out", errors[0])

        (status, _, body), took = out["health"]
        records = json.loads(body)
        # In the order the pings finished: the good one long before the silent one.
        self.assertEqual([r["upstream"] for r in records], [good.base, mute.base])
        self.assertTrue(records[0]["reachable"])
        self.assertFalse(records[1]["reachable"])
        self.assertIn("imed out", records[1]["error"])
        self.assertGreater(records[1]["latency"], 9 * 10**9)
        # The silent upstream never answers, so the reply shows that the ping's limit acted.
        # The bound is far past the limit: it tells a limit that acts from one that waits for
        # the client's own time-out, and a loaded machine's late timer from neither.
        self.assertLess(took, 60)


if __name__ == "__main__":
    h.main()
