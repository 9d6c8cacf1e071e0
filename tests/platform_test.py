#!/usr/bin/env python3
"""Integration tests of the service platform: start lines, command line, routes, /metrics and
/purge, against the real quenzo binary on a loopback port.

Usage: platform_test.py PATH_TO_QUENZO [unittest arguments]
"""

import http.client
import json
import os
import resource
import socket
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_harness as h  # noqa: E402

METRICS_ZERO = b"Metrics:\n- Total Requests: 0\n- Cache Hits: 0\n- Cache Misses: 0\n"


def request(port, method, target, headers=None, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        res = conn.getresponse()
        return res.status, {k.lower(): v for k, v in res.getheaders()}, res.read()
    finally:
        conn.close()


class ServerCase(unittest.TestCase):
    """One quenzo per test, with its cache under a temporary working directory."""

    args = ()

    def setUp(self):
        self.q = h.Quenzo(*self.args).wait_serving()
        self.addCleanup(self.q.stop)

    def get(self, target, method="GET", **kw):
        return request(self.q.port, method, target, **kw)


def started(lines):
    """The log lines before the orderly stop's two (which stop() caused), checked and removed."""
    assert len(lines) >= 2 and lines[-2].startswith("http: shutting down: ") and \
        lines[-1] == "quenzo stopped\n", lines
    return lines[:-2]


class StartLines(unittest.TestCase):
    def test_defaults(self):
        q = h.Quenzo().wait_serving()
        try:
            cache = os.path.join(q.workdir, ".cache")
            self.assertTrue(os.path.isdir(cache))
            umask = os.umask(0)
            os.umask(umask)
            self.assertEqual(stat.S_IMODE(os.stat(cache).st_mode), 0o777 & ~umask)
        finally:
            err = q.stop()
        self.assertEqual(started(h.log_lines(err)), [
            "enabling minification for content type application/javascript.\r\n",
            "enabling minification for content type text/css.\r\n",
            "quenzo running on %s, upstream: http://upstream.invalid, cache dir: .cache\n" % q.address,
        ])

    def test_options_shape_the_settings(self):
        cases = [
            (["-min", "js, css ,HTML", "-upstream", "a, b", "-cachedir", "x/y"],
             ["application/javascript", "text/css", "HTML"], "a, b", "x/y"),
            (["--min=", "--upstream=", "-cachedir=c"], [""], "", "c"),
            (["-min", "html", "-upstream", "http://a,http://b"], ["text/html"], "http://a,http://b", ".cache"),
        ]
        for args, types, upstream, cachedir in cases:
            with self.subTest(args=args):
                q = h.Quenzo(*args).wait_serving()
                self.assertTrue(os.path.isdir(os.path.join(q.workdir, cachedir)))
                err = q.stop()
                want = ["enabling minification for content type %s.\r\n" % t for t in types]
                want.append("quenzo running on %s, upstream: %s, cache dir: %s\n" % (q.address, upstream, cachedir))
                self.assertEqual(started(h.log_lines(err)), want)

    def test_existing_cache_directory_is_used_as_it_is(self):
        with tempfile.TemporaryDirectory() as wd:
            os.makedirs(os.path.join(wd, "c", "entry"))
            q = h.Quenzo("-cachedir", "c", workdir=wd).wait_serving()
            q.stop()
            self.assertTrue(os.path.isdir(os.path.join(wd, "c", "entry")))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.wd = tempfile.mkdtemp(prefix="quenzo-platform-")
        self.addCleanup(lambda: __import__("shutil").rmtree(self.wd, ignore_errors=True))

    def test_help(self):
        for flag in ("-h", "-help", "--help", "-h=1"):
            with self.subTest(flag=flag):
                code, out, err = h.run_quenzo(flag, cwd=self.wd)
                self.assertEqual(code, 0)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("Usage of quenzo:\n  -cachedir string\n"), err)
                self.assertIn('\tUpstream server URL (default "http://upstream.invalid")\n', err)
                self.assertFalse(os.path.exists(os.path.join(self.wd, ".cache")))

    def test_bad_command_lines_exit_2(self):
        cases = [
            (["-bogus"], "flag provided but not defined: -bogus\n"),
            (["--listen"], "flag needs an argument: -listen\n"),
            (["-min", "js", "-cachedir"], "flag needs an argument: -cachedir\n"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                code, out, err = h.run_quenzo(*args, cwd=self.wd)
                self.assertEqual(code, 2)
                self.assertTrue(err.startswith(first + "Usage of quenzo:\n"), err)
                self.assertFalse(os.path.exists(os.path.join(self.wd, ".cache")))

    def test_cache_directory_that_is_a_file_is_fatal(self):
        with open(os.path.join(self.wd, "c"), "w") as f:
            f.write("not a directory")
        code, out, err = h.run_quenzo("-cachedir", "c", "-listen", "127.0.0.1:%d" % h.free_port(), cwd=self.wd)
        self.assertEqual(code, 1)
        lines = h.log_lines(err)
        self.assertEqual(lines[-1], "Error creating cache directory: mkdir c: not a directory\n")
        self.assertFalse(any(l.startswith("quenzo running") for l in lines))

    def test_unusable_listen_address_is_fatal(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        port = busy.getsockname()[1]
        cases = [
            ("127.0.0.1:%d" % port, "Server error: listen tcp 127.0.0.1:%d: bind: address already in use\n" % port),
            ("nonsense", "Server error: listen tcp nonsense: address nonsense: missing port in address\n"),
            ("127.0.0.1:99999", "Server error: listen tcp 127.0.0.1:99999: address 127.0.0.1:99999: invalid port\n"),
        ]
        for address, want in cases:
            with self.subTest(address=address):
                code, out, err = h.run_quenzo("-listen", address, cwd=self.wd)
                self.assertEqual(code, 1)
                lines = h.log_lines(err)
                self.assertTrue(lines[-2].startswith("quenzo running on " + address), lines)
                self.assertEqual(lines[-1], want)


class Routes(ServerCase):
    def test_metrics(self):
        for method in ("GET", "POST", "PUT"):
            with self.subTest(method=method):
                status, headers, body = self.get("/metrics?x=1", method)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "text/plain")
                self.assertEqual(body, METRICS_ZERO)

    def test_redirects(self):
        cases = [
            ("/modules", "/modules/"),
            ("/modules?v=3", "/modules/?v=3"),
            ("//metrics", "/metrics"),
            ("/x/../metrics?a=b", "/metrics?a=b"),
            ("/modules//app/./main.css", "/modules/app/main.css"),
            ("/modules/a/../b%20c.css", "/modules/b%20c.css"),
        ]
        for target, location in cases:
            with self.subTest(target=target):
                status, headers, body = self.get(target)
                self.assertEqual(status, 301)
                self.assertEqual(headers["location"], location)
                self.assertEqual(headers["content-type"], "text/html; charset=utf-8")

    def test_unknown_paths_are_404(self):
        for target in ("/", "/metrics/", "/purge/", "/modulesx", "/x?y"):
            with self.subTest(target=target):
                status, headers, body = self.get(target)
                self.assertEqual(status, 404)
                self.assertEqual(body, b"404 page not found\n")
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")

    def test_routes_with_an_upstream_that_cannot_be_reached(self):
        # The default upstream is a name that never resolves.
        status, headers, body = self.get("/health")
        self.assertEqual((status, headers["content-type"]), (200, "application/json"))
        (record,) = json.loads(body)
        self.assertEqual((record["upstream"], record["reachable"]), ("http://upstream.invalid", False))
        self.assertTrue(record["error"].startswith('Get "http://upstream.invalid/ping": '), record)
        for target in ("/modules/", "/modules/a.css"):
            with self.subTest(target=target):
                status, headers, body = self.get(target)
                self.assertEqual((status, body), (502, b"Error communicating with the upstream server\n"))
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        errors = [l for l in h.log_lines(self.q.stderr()) if l.startswith("Error communicating")]
        self.assertEqual(len(errors), 2, errors)
        for line, target in zip(errors, ("/modules/", "/modules/a.css")):
            self.assertTrue(line.startswith('Error communicating with the upstream server http://upstream.invalid: '
                                            'Get "http://upstream.invalid%s": ' % target), line)

    def test_head_has_headers_only(self):
        status, headers, body = self.get("/metrics", "HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-length"], str(len(METRICS_ZERO)))
        self.assertEqual(body, b"")
        # The next request on a fresh connection still works, and raw HEAD sends no body bytes.
        raw = h.raw_exchange(self.q.port, b"HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(raw.endswith(b"\r\n\r\n"), raw)


class Protocol(ServerCase):
    def test_keep_alive_and_pipelining(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.q.port, timeout=10)
        self.addCleanup(conn.close)
        for _ in range(3):
            conn.request("GET", "/metrics")
            res = conn.getresponse()
            self.assertEqual(res.read(), METRICS_ZERO)
        # Three requests in one packet get three replies in order.
        raw = h.raw_exchange(self.q.port,
                             b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                             b"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n"
                             b"GET /modules HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        replies = h.split_responses(raw)
        self.assertEqual([r[0] for r in replies], [200, 404, 301])
        self.assertEqual(replies[0][2], METRICS_ZERO)
        self.assertEqual(replies[2][1]["connection"], "close")

    def test_connection_close_is_honoured(self):
        with socket.create_connection(("127.0.0.1", self.q.port), timeout=10) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break  # the server closed: no hang waiting for another request
                data += chunk
        self.assertEqual(h.split_responses(data)[0][2], METRICS_ZERO)

    def test_malformed_requests_get_400_and_close(self):
        cases = [
            b"GARBAGE\r\n\r\n",
            b"GET /metrics HTTP/1.1\r\n\r\n",                       # no Host
            b"GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",  # two Hosts
            b"GET /modules/a%zz HTTP/1.1\r\nHost: x\r\n\r\n",       # invalid escape
            b"GET metrics HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /metrics HTTP/1.1\r\nHost: a/b\r\n\r\n",
            b"GET /metrics HTTP/1.1\r\nContent-Length: x\r\nHost: x\r\n\r\n",
        ]
        for req in cases:
            with self.subTest(req=req):
                # The extra request after the bad one must not be answered.
                raw = h.raw_exchange(self.q.port, req + b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                replies = h.split_responses(raw)
                self.assertEqual(len(replies), 1, raw)
                self.assertEqual(replies[0][0], 400)
                self.assertEqual(replies[0][1]["connection"], "close")
        self.assertEqual(self.get("/metrics")[0], 200)

    def test_http10_and_absolute_form(self):
        raw = h.raw_exchange(self.q.port, b"GET /metrics HTTP/1.0\r\n\r\n")
        self.assertEqual(h.split_responses(raw)[0][2], METRICS_ZERO)
        raw = h.raw_exchange(self.q.port, b"GET http://other:1/metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual(h.split_responses(raw)[0][0], 200)

    def test_request_body_is_read(self):
        status, _, body = self.get("/metrics", "POST", body=b"x" * 100000,
                                   headers={"Expect": "100-continue", "Content-Type": "text/plain"})
        self.assertEqual((status, body), (200, METRICS_ZERO))


class DescriptorShortage(unittest.TestCase):
    def test_running_out_of_descriptors_pauses_accepting(self):
        limit = 64

        def lower_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        # No connection cap below the descriptor limit: the process is to run out.
        q = h.Quenzo("-max-connections", "100000", preexec_fn=lower_limit).wait_serving()
        self.addCleanup(q.stop)
        idle = []
        try:
            for _ in range(limit + 16):  # more connections than the server has descriptors
                idle.append(socket.create_connection(("127.0.0.1", q.port), timeout=10))
            # Every one of them is held, so the server does run out; the bound ends a hang.
            h.wait_until(lambda: "http: Accept error: " in q.stderr(), 120)
        finally:
            for s in idle:
                s.close()
        self.assertIn("too many open files; retrying in ", q.stderr())
        # Once descriptors are free again the server accepts and answers as before.
        status, _, body = request(q.port, "GET", "/metrics")
        self.assertEqual((status, body), (200, METRICS_ZERO))
        self.assertTrue(q.alive())


class Purge(unittest.TestCase):
    def start(self, *args):
        q = h.Quenzo(*args).wait_serving()
        self.addCleanup(q.stop)
        return q

    def fill(self, cache):
        os.makedirs(os.path.join(cache, "localhost_1", "modules"), exist_ok=True)
        with open(os.path.join(cache, "localhost_1", "modules", "a.css"), "w") as f:
            f.write("a{}")

    def wait_no_aside(self, workdir):
        """True once the purged tree, deleted in the background, is gone. The bound ends a
        hang; it does not time the deletion."""
        return h.wait_until(lambda: not [n for n in os.listdir(workdir) if ".old-" in n], 60)

    def test_purge_empties_the_cache(self):
        q = self.start("-cachedir", "c")
        cache = os.path.join(q.workdir, "c")
        self.fill(cache)
        for method in ("GET", "POST"):
            status, headers, body = request(q.port, method, "/purge?x")
            self.assertEqual((status, body), (200, b"cache cleared"))
            self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
            self.assertEqual(os.listdir(cache), [])
        self.assertTrue(q.wait_stdout("cache cleared\r\ncache cleared\r\n"))
        self.assertEqual(q.stdout(), "cache cleared\r\ncache cleared\r\n")
        self.assertTrue(self.wait_no_aside(q.workdir))
        self.assertEqual(sorted(os.listdir(q.workdir)), ["c"])
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(cache).st_mode), 0o755 & ~umask)

    def test_purge_recreates_a_missing_directory(self):
        q = self.start("-cachedir", "c")
        cache = os.path.join(q.workdir, "c")
        os.rmdir(cache)
        status, _, body = request(q.port, "GET", "/purge")
        self.assertEqual((status, body), (200, b"cache cleared"))
        self.assertTrue(os.path.isdir(cache))

    def test_failed_purge_answers_500_and_keeps_the_cache(self):
        # The directory name leaves no room for the ".old-<time>" suffix of the aside name.
        name = "c" * 240
        q = self.start("-cachedir", name)
        cache = os.path.join(q.workdir, name)
        self.fill(cache)
        status, headers, body = request(q.port, "POST", "/purge")
        self.assertEqual((status, body), (500, b"error purging cache"))
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertTrue(os.path.isfile(os.path.join(cache, "localhost_1", "modules", "a.css")))
        self.assertTrue(q.wait_stdout("\r\n"))
        out = q.stdout()
        self.assertTrue(out.startswith("error clearing cache: rename %s %s.old-" % (name, name)), out)
        self.assertTrue(out.endswith(": file name too long\r\n"), out)


if __name__ == "__main__":
    h.main()
