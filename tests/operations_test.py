#!/usr/bin/env python3
"""quenzo as operators run it: clients that are slow, silent or never read, the request head
limit and the connection cap, and two processes sharing one cache directory.

The time-outs run with short values (a few seconds) given on the command line; the waits
below are measured from the client's side, which sees the server close the connection. A
time-out is checked to act, never to act fast: no connection may close before its time-out,
and every one must close within a bound far past it. What must happen while a slow client is
held is made to happen while it is held (the slow client waits for it), rather than hoped to
fit in the time the slow client takes. Every wait has a deadline, every client thread records
whatever goes wrong as a failure, and a thread that does not finish fails the test.

    operations_test.py PATH_TO_QUENZO SlowClients
    operations_test.py PATH_TO_QUENZO ConnectionCap
    operations_test.py PATH_TO_QUENZO SharedCache
"""

import asyncio
import os
import random
import resource
import select
import shutil
import socket
import sys
import tempfile
import threading
import time
import traceback
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hardening_harness as hh  # noqa: E402
import platform_harness as h  # noqa: E402
import proxy_harness as up  # noqa: E402

# The time-outs the tests run quenzo with, in seconds: each a different value, so that the
# moment a connection is closed tells which of them closed it. A client that is to stay within
# one pauses a quarter of a second at a time, so BODY, SEND and IDLE are seconds longer than
# any pause a loaded machine adds to it (or to quenzo's reading of it).
HEADER = 3
IDLE = 10
BODY = 6
SEND = 5
LIMIT_ARGS = ("-client-header-timeout", "%ds" % HEADER, "-keepalive-timeout", "%ds" % IDLE,
              "-client-body-timeout", "%ds" % BODY, "-send-timeout", "%ds" % SEND)
# A timer never fires early (EARLY allows for the client starting its clock a little after the
# server). It may fire late on a loaded machine and under a sanitizer, by a second or more when
# the browser oracles share the cores: LATE is the bound past the time-out within which the
# connection must be closed. It tells a time-out that acts from one that never does, so it is
# far wider than any lateness seen, and short of the clients' own time-outs.
EARLY = 0.25
LATE = 30
# How many replies the ordinary client must have had while a slow client was held.
SERVED_WHILE_HELD = 10
# The head time-out in the flood of slow connections: long enough that quenzo accepts all of
# them, and the ordinary client is answered, while the first ones are still held.
FLOOD_HEADER = 10

BIG = 8 << 20  # larger than what the kernel buffers on both ends of a loopback connection


def text_body(path):
    """What the origins serve for a path: plain text, so that the minified copy of an entry is
    the fetched one and a part of a file is told from the whole by content."""
    return (("%s\n" % path) * 64).encode()


def big_body():
    return bytes(range(256)) * (BIG // 256)


def run_clients(test, bodies, timeout):
    """Runs each callable of bodies on a thread of its own; any exception it raises, and any
    thread still running after timeout seconds, fails the test."""
    failures = h.run_threads(bodies, timeout)
    test.assertEqual(failures, [], "\n".join(failures[:5]))


def wait_closed(sock, deadline):
    """Reads sock until the server closes it; returns (the monotonic time of the close, bytes
    read). Fails when it stays open past deadline (a monotonic time)."""
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("still open; read so far: %r" % data[:200])
        sock.settimeout(left)
        try:
            chunk = sock.recv(1 << 16)
        except ConnectionResetError:
            return time.monotonic(), data
        except socket.timeout:
            continue
        if not chunk:
            return time.monotonic(), data
        data += chunk


def server_holds(port, client_port):
    """True while the server listening on loopback port keeps its end of the connection from
    client_port open (established, or the client's end closed and the server's not yet), as
    /proc/net/tcp shows it: a test sees the server drop a connection without reading from it."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local = int(fields[1].rsplit(":", 1)[1], 16)
                    remote = int(fields[2].rsplit(":", 1)[1], 16)
                    if (local, remote) == (port, client_port):
                        return fields[3] in ("01", "08")
        except FileNotFoundError:
            pass
    return False


def open_for(sock):
    """True while the server has not closed sock (nothing to read, no end of stream)."""
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return True
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except ConnectionResetError:
        return False


class Origin:
    """A scripted origin that serves text_body(path), big_body() under /modules/big, after an
    optional delay, and counts what it is asked."""

    def __init__(self, test, delay=0.0):
        self.ups = up.Upstreams()
        test.addCleanup(self.ups.close)

        async def serve(req, w):
            if delay:
                await asyncio.sleep(delay)
            path = req.target.split("?")[0]
            body = big_body() if path.startswith("/modules/big") else text_body(path)
            w.write(up.response(200, (("Content-Type", "text/plain"),), body))
            return True
        self.server = self.ups.add(serve)
        self.base = self.server.base

    def fetches(self, path):
        return len([r for r in self.server.requests if r.target.split("?")[0] == path])


class Case(unittest.TestCase):
    def quenzo(self, *args, workdir=None, preexec_fn=None):
        q = h.Quenzo(*args, workdir=workdir, preexec_fn=preexec_fn).wait_serving()
        self.addCleanup(q.stop)
        return q

    def assert_served(self, q, path, timeout=30):
        status, _, body = hh.get(q.port, path, timeout=timeout)
        self.assertEqual((status, body == text_body(path)), (200, True), body[:200])


# ---- 1. Slow, silent and non-reading clients ----

class SlowClients(Case):
    def start(self, *extra):
        self.origin = Origin(self)
        q = self.quenzo("-cachedir", "c", "-upstream", self.origin.base, *LIMIT_ARGS, *extra)
        # The upstream client sets itself up on first use: its descriptors belong to the baseline.
        self.assert_served(q, "/modules/hit.txt")
        return q

    def own_descriptors(self, q):
        """quenzo's descriptors beside the pooled connections to the origin."""
        return hh.stats(q.proc.pid)["fds"] - self.origin.server.open

    def test_each_time_out_closes_its_connection(self):
        q = self.start()
        status, _, body = hh.get(q.port, "/modules/big.bin", timeout=60)  # cached before the clock runs
        self.assertEqual((status, len(body)), (200, BIG))
        baseline = self.own_descriptors(q)
        seen = {}  # case -> (seconds until closed, measured from the moment named in the case)

        def silent():
            # Connects and sends nothing: the head is timed from the connection.
            with hh.connect(q.port) as s:
                t0 = time.monotonic()
                closed, data = wait_closed(s, t0 + HEADER + LATE)
                self.assertEqual(data, b"")  # closed, not answered
                seen["silent"] = closed - t0

        def head_trickle():
            # A byte every half second keeps coming, but the head as a whole is late.
            with hh.connect(q.port) as s:
                t0 = time.monotonic()
                head = b"GET /modules/hit.txt HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 200
                for i in range(len(head)):
                    if not open_for(s):
                        break
                    try:
                        s.sendall(head[i:i + 1])
                    except (BrokenPipeError, ConnectionResetError):
                        break
                    time.sleep(0.5)
                    if time.monotonic() > t0 + HEADER + LATE:
                        break
                closed, data = wait_closed(s, t0 + HEADER + LATE)
                self.assertEqual(data, b"")
                seen["head trickle"] = closed - t0

        def idle_keepalive():
            # After a reply, the connection may wait for the next request as long as IDLE,
            # which is longer than HEADER.
            with hh.connect(q.port) as s:
                t0 = time.monotonic()  # before the reply, so that no wait is measured short
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(hh.ReplyReader(s).read()[0], 200)
                closed, data = wait_closed(s, t0 + IDLE + LATE)
                self.assertEqual(data, b"")
                seen["idle keep-alive"] = closed - t0

        def late_second_head():
            # The next request starts after more than HEADER seconds of quiet (a head timer
            # started by the reply would have closed the connection by then), well within
            # IDLE, then trickles: its head is timed from its first byte.
            with hh.connect(q.port) as s:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(hh.ReplyReader(s).read()[0], 200)
                time.sleep(HEADER + 1)
                t0 = time.monotonic()
                for c in b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100:
                    if not open_for(s) or time.monotonic() > t0 + HEADER + LATE:
                        break
                    try:
                        s.sendall(bytes([c]))
                    except (BrokenPipeError, ConnectionResetError):
                        break
                    time.sleep(0.5)
                closed, data = wait_closed(s, t0 + HEADER + LATE)
                self.assertEqual(data, b"")
                seen["second head trickle"] = closed - t0

        def body_stall():
            with hh.connect(q.port) as s:
                s.sendall(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"
                          + b"b" * 10)
                t0 = time.monotonic()
                closed, data = wait_closed(s, t0 + BODY + LATE)
                self.assertEqual(data, b"")
                seen["body stall"] = closed - t0

        def body_trickle():
            # A body that keeps coming may take longer than every time-out: only pauses count.
            # Its bytes come a quarter of a second apart, until it has taken longer than
            # HEADER and BODY and the ordinary client below has been served its replies while
            # this one was held; then the rest comes at once. The length bounds a hang.
            length = 240
            with hh.connect(q.port) as s:
                t0 = time.monotonic()
                s.sendall(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                          % length)
                sent = 0
                while sent < length - 1 and not (
                        served_while_held.is_set() and time.monotonic() - t0 > max(HEADER, BODY)):
                    time.sleep(0.25)
                    s.sendall(b"b")
                    sent += 1
                self.assertTrue(served_while_held.is_set(), "the ordinary client was not served")
                s.sendall(b"b" * (length - sent))
                s.settimeout(LATE)
                status, _, _ = hh.ReplyReader(s).read()
                self.assertEqual(status, 200)
                seen["body trickle, answered"] = time.monotonic() - t0

        def non_reader():
            # Asks for a large file and reads nothing: quenzo's writes stall, and it drops the
            # connection SEND seconds after the last of them (so not before SEND seconds after
            # the request). The drop is seen in the kernel's table, without reading. What the
            # kernels buffered arrives afterwards; the rest never does.
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            with s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(30)
                s.connect(("127.0.0.1", q.port))
                client_port = s.getsockname()[1]
                t0 = time.monotonic()
                s.sendall(b"GET /modules/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
                dropped = h.wait_until(lambda: not server_holds(q.port, client_port), SEND + LATE,
                                       interval=0.02)
                self.assertTrue(dropped, "still held")
                seen["non-reader, dropped"] = time.monotonic() - t0
                _, data = wait_closed(s, time.monotonic() + 30)
                head, _, body = data.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 200"), head[:100])
                self.assertLess(len(body), BIG)
                seen["non-reader, bytes taken"] = len(body)

        def slow_reader():
            # Reads the same file slowly, a megabyte a second: the reply takes longer than
            # SEND but never pauses that long, so it arrives whole.
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            with s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                s.settimeout(30)
                s.connect(("127.0.0.1", q.port))
                t0 = time.monotonic()
                s.sendall(b"GET /modules/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                data = bytearray()
                while True:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    data += chunk
                    if len(data) % (256 << 10) < len(chunk):
                        time.sleep(0.25)
                head, _, body = data.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 200"), head[:100])
                self.assertEqual(len(body), BIG)
                self.assertEqual(body, big_body())
                seen["slow reader, whole reply"] = time.monotonic() - t0

        served = []
        done = threading.Event()
        served_while_held = threading.Event()

        def normal():
            # An ordinary client, served all along; the body trickle is held until it has had
            # SERVED_WHILE_HELD replies.
            while not done.is_set():
                t0 = time.monotonic()
                self.assert_served(q, "/modules/hit.txt")
                served.append(time.monotonic() - t0)
                if len(served) >= SERVED_WHILE_HELD:
                    served_while_held.set()
                done.wait(0.3)

        cases = [silent, head_trickle, idle_keepalive, late_second_head, body_stall,
                 body_trickle, non_reader, slow_reader]
        remaining = [len(cases)]
        lock = threading.Lock()

        def counted(case):
            def run():
                try:
                    case()
                finally:
                    with lock:
                        remaining[0] -= 1
                        if remaining[0] == 0:
                            done.set()
            return run
        run_clients(self, [counted(c) for c in cases] + [normal], 120)
        shown = ", ".join("%s %s" % (k, "%.2f s" % v if isinstance(v, float) else v)
                          for k, v in sorted(seen.items()))
        sys.stderr.write("\ntime-outs observed: %s; %d normal requests served meanwhile, "
                         "slowest %.2f s\n" % (shown, len(served), max(served)))
        for name, limit in (("silent", HEADER), ("head trickle", HEADER),
                            ("idle keep-alive", IDLE), ("second head trickle", HEADER),
                            ("body stall", BODY), ("non-reader, dropped", SEND)):
            with self.subTest(name):
                self.assertGreaterEqual(seen[name], limit - EARLY)
                self.assertLess(seen[name], limit + LATE)
        self.assertGreater(seen["body trickle, answered"], max(HEADER, BODY))
        self.assertGreater(seen["slow reader, whole reply"], SEND)
        self.assertGreaterEqual(len(served), SERVED_WHILE_HELD)
        released = hh.wait_until(lambda: self.own_descriptors(q) <= baseline + 1, 60)
        self.assertTrue(released, (self.own_descriptors(q), baseline))
        self.assertTrue(q.alive())

    def test_a_flood_of_slow_connections(self):
        """Hundreds of connections that trickle a byte a second and hundreds that send nothing:
        all are held until their head is late, then closed; an ordinary client is served all
        along; descriptors and memory come back, the second time as the first."""
        # Under ASan, freed memory is held back in a quarantine of up to 256 MiB before it is
        # reused, so the resident size would grow flood after flood whatever the service
        # does; with a small one, it shows what the service keeps.
        saved = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = (saved + ":" if saved else "") + "quarantine_size_mb=1"
        try:
            q = self.start("-client-header-timeout", "%ds" % FLOOD_HEADER)
        finally:
            if saved is None:
                del os.environ["ASAN_OPTIONS"]
            else:
                os.environ["ASAN_OPTIONS"] = saved
        hh.raise_descriptor_limit(4000)
        pid = q.proc.pid
        baseline = hh.stats(pid)
        self.assert_served(q, "/modules/hit.txt")
        trickling, silent = 300, 300
        figures = []
        for flood in range(2):
            sampler = hh.Sampler(pid, 0.25)
            sampler.start()
            served, replied = [], []
            done = threading.Event()
            connected = threading.Event()

            def normal():
                # From the moment every flood connection is open: the time-out under test holds
                # the flood for FLOOD_HEADER seconds, so the first reply, at least, comes while
                # it is held, unless the service keeps ordinary clients waiting for seconds.
                connected.wait(60)
                while not done.is_set():
                    t0 = time.monotonic()
                    self.assert_served(q, "/modules/hit.txt")
                    replied.append(time.monotonic())
                    served.append(replied[-1] - t0)
                    done.wait(0.2)

            closed = {}
            first_closed = []

            def flood_clients():
                try:
                    c, first = self.flood(q.port, trickling, silent, connected)
                    closed.update(c)
                    first_closed.append(first)
                finally:
                    connected.set()
                    done.set()
            run_clients(self, [flood_clients, normal], 120)
            samples = sampler.stop()
            peak = max(s["fds"] for s in samples)
            self.assertEqual(len(closed), trickling + silent)
            times = sorted(closed.values())
            self.assertGreaterEqual(times[0], FLOOD_HEADER - EARLY)
            self.assertLess(times[-1], FLOOD_HEADER + LATE)
            self.assertGreaterEqual(peak, baseline["fds"] + 0.9 * (trickling + silent))
            # An ordinary request was answered while every flood connection was held.
            self.assertTrue(replied and min(replied) < first_closed[0],
                            "no reply before the first close, %.2f s after its connection opened"
                            % times[0])
            self.assertTrue(hh.wait_until(
                lambda: self.own_descriptors(q) <= baseline["fds"] - self.origin.server.open + 1,
                60), hh.stats(pid))
            after = hh.stats(pid)
            figures.append((peak, times[0], times[-1], len(served), max(served), after))
            sys.stderr.write(
                "\nflood %d: %d connections held (descriptors %d before, %d at the peak, %d "
                "after), closed %.2f..%.2f s after connecting; %d normal requests served "
                "meanwhile, slowest %.2f s; RSS %.1f MiB before, %.1f MiB peak, %.1f MiB after\n"
                % (flood + 1, trickling + silent, baseline["fds"], peak, after["fds"], times[0],
                   times[-1], len(served), max(served), baseline["rss_kb"] / 1024,
                   max(s["rss_kb"] for s in samples) / 1024, after["rss_kb"] / 1024))
        # Memory: what the first flood took is reused by the second, not added to it.
        first, second = figures[0][5]["rss_kb"], figures[1][5]["rss_kb"]
        self.assertLess(second, first + 4 * 1024, (first, second))
        self.assertTrue(q.alive())

    def flood(self, port, trickling, silent, connected):
        """Opens trickling connections that send a request head one byte a second and silent
        ones that send nothing, and sets the event connected once all are open; returns
        ({index: seconds from connecting until the server closed it}, the monotonic time the
        first close was seen). Fails when one stays open past the deadline or receives
        anything."""
        head = b"GET /modules/hit.txt HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100
        socks, opened, sent = [], [], []
        for i in range(trickling + silent):
            s = hh.connect(port, 30)
            s.setblocking(False)
            socks.append(s)
            opened.append(time.monotonic())
            sent.append(0)
        connected.set()
        closed = {}
        first_closed = None
        poller = select.poll()
        for i, s in enumerate(socks):
            poller.register(s, select.POLLIN)
        by_fd = {s.fileno(): i for i, s in enumerate(socks)}
        deadline = time.monotonic() + FLOOD_HEADER + LATE + 5
        next_tick = time.monotonic()
        try:
            while len(closed) < len(socks) and time.monotonic() < deadline:
                if time.monotonic() >= next_tick:
                    for i in range(trickling):
                        if i not in closed and sent[i] < len(head):
                            try:
                                socks[i].send(head[sent[i]:sent[i] + 1])
                                sent[i] += 1
                            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                                pass
                    next_tick += 1
                for fd, _ in poller.poll(100):
                    i = by_fd[fd]
                    try:
                        data = socks[i].recv(4096)
                    except ConnectionResetError:
                        data = b""
                    except BlockingIOError:
                        continue
                    if data:
                        raise AssertionError("connection %d was answered: %r" % (i, data[:100]))
                    now = time.monotonic()
                    closed[i] = now - opened[i]
                    first_closed = first_closed or now
                    poller.unregister(fd)
            if len(closed) < len(socks):
                raise AssertionError("%d connections still open" % (len(socks) - len(closed)))
            return closed, first_closed
        finally:
            for s in socks:
                s.close()

    def test_the_head_limit_counts_the_whole_head(self):
        """The request line and the header fields together may take kMaxRequestHead bytes."""
        q = self.start()
        limit = 8192

        def request(line_len, total):
            line = b"GET /metrics?" + b"q" * (line_len - len(b"GET /metrics? HTTP/1.1\r\n")) \
                + b" HTTP/1.1\r\n"
            head = line + b"Host: x\r\n"
            end = b"\r\n"
            filler = total - len(head) - len(end)
            while filler > 0:
                n = min(filler, 200)
                field = b"X-F: " + b"f" * (n - len(b"X-F: \r\n")) + b"\r\n" if n >= 8 else None
                if field is None:  # too short for a field of its own: lengthen the last one
                    head = head[:-2] + b"f" * n + b"\r\n"
                    break
                head += field
                filler -= len(field)
            data = head + end
            self.assertEqual(len(data), total)
            return data

        # (request line length, whole head length, status)
        cases = [
            (100, limit, 200),
            (100, limit + 1, 431),
            (limit - 200, limit, 200),
            (limit - 200, limit + 300, 431),  # each part alone is under the limit
            (4000, 8000, 200),
            (5000, 10000, 431),
            (200, 3 * limit, 431),
        ]
        for line_len, total, status in cases:
            with self.subTest(line=line_len, total=total):
                replies = hh.exchange(q.port, request(line_len, total), timeout=10)
                self.assertEqual([r[0] for r in replies], [status])
                if status != 200:
                    self.assertEqual(replies[0][1].get("connection"), "close")


# ---- 2. The connection cap ----

class ConnectionCap(Case):
    """quenzo with a low descriptor limit and the cap it derives from it: connections beyond
    the cap wait in the backlog instead of taking the descriptors that upstream exchanges and
    cache files need, so a flood never runs the process out of descriptors."""

    LIMIT = 256
    CAP = (LIMIT - 32) // 3

    def test_connections_past_the_cap_wait_and_every_request_is_served(self):
        origin = Origin(self, delay=0.05)

        def lower_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))
        q = self.quenzo("-cachedir", "c", "-upstream", origin.base, *LIMIT_ARGS,
                        preexec_fn=lower_limit)
        hh.raise_descriptor_limit(4 * self.LIMIT + 1000)
        pid = q.proc.pid
        self.assert_served(q, "/modules/warm.txt")
        baseline = hh.stats(pid)["fds"] - origin.server.open

        # Silent connections, three times the cap: the cap's worth are taken, the rest wait.
        # The ordinary clients below are timed from before the first silent one connects: none
        # can be served before a silent one has timed out, however slowly the test goes.
        t0 = time.monotonic()
        silent = [hh.connect(q.port, 30) for _ in range(3 * self.CAP)]
        try:
            cap_line = "%d connections open, the most served at once" % self.CAP
            self.assertTrue(hh.wait_until(lambda: cap_line in q.stderr(), 60), q.stderr()[-2000:])
            held = hh.stats(pid)["fds"] - origin.server.open - baseline
            self.assertLessEqual(held, self.CAP)
            self.assertGreaterEqual(held, self.CAP - 2)
            # Ordinary clients queue behind them and are served as the silent ones time out,
            # a cap's worth every HEADER seconds.
            waits = []

            def client(i):
                path = "/modules/queued/%d.txt" % i
                self.assert_served(q, path, timeout=60)
                waits.append(time.monotonic() - t0)
            run_clients(self, [lambda i=i: client(i) for i in range(20)], 90)
            sys.stderr.write("\ncap %d: %d silent connections, 20 ordinary requests behind them "
                             "answered after %.1f..%.1f s\n"
                             % (self.CAP, len(silent), min(waits), max(waits)))
            self.assertGreaterEqual(min(waits), HEADER - EARLY)
        finally:
            for s in silent:
                s.close()

        # As many clients as three caps, each asking for files nobody asked for: every
        # connection served holds an upstream exchange and writes cache files, and none is
        # refused for want of a descriptor.
        outcomes = []

        def misses(i):
            for r in range(3):
                path = "/modules/flood/%d-%d.txt" % (i, r)
                status, _, body = hh.get(q.port, path, timeout=120)
                outcomes.append(status if status != 200 or body == text_body(path) else "torn")
        run_clients(self, [lambda i=i: misses(i) for i in range(3 * self.CAP)], 240)
        self.assertEqual(set(outcomes), {200}, [o for o in outcomes if o != 200][:10])
        self.assertNotIn("too many open files", q.stderr())
        self.assertNotIn("Error saving to cache", q.stderr())
        self.assertTrue(hh.wait_until(
            lambda: hh.stats(pid)["fds"] - origin.server.open <= baseline + 1, 60),
            (hh.stats(pid), origin.server.open, baseline))
        self.assertTrue(q.alive())


# ---- 3. Two processes on one cache directory ----

class SharedCache(Case):
    """Two quenzo processes on one cache directory (each with its own port and working
    directory), under load from both sides at once."""

    def setUp(self):
        self.origin = Origin(self, delay=0.02)
        self.dir = tempfile.mkdtemp(prefix="quenzo-shared-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.cache = os.path.join(self.dir, "cache")
        self.a = self.quenzo("-cachedir", self.cache, "-upstream", self.origin.base)
        self.b = self.quenzo("-cachedir", self.cache, "-upstream", self.origin.base)
        self.both = (self.a, self.b)

    def entries_whole(self):
        """Every file of every entry holds what the origin served for its URL, whole; no
        temporary file is left anywhere; no purged tree is left beside the cache. Returns the
        number of entry files checked."""
        self.assertEqual(hh.temporary_files(self.cache), [])
        checked = 0
        host = os.path.join(self.cache, "x")
        for d, _, names in os.walk(host):
            for n in names:
                full = os.path.join(d, n)
                rel = os.path.relpath(full, host)
                entry = "/" + rel
                for suffix in (".headers~", ".min~"):
                    if entry.endswith(suffix):
                        entry = entry[:-len(suffix)]
                with open(full, "rb") as f:
                    data = f.read()
                want = b"text/plain" if n.endswith(".headers~") else text_body(entry)
                self.assertEqual(data, want, "%s is not whole" % rel)
                checked += 1
        asides = lambda: [n for n in os.listdir(self.dir) if ".old-" in n]  # noqa: E731
        self.assertEqual(hh.wait_until(lambda: not asides(), 60), True, asides())
        return checked

    def load(self, paths, clients, rounds, disturb=None):
        """clients threads per process request paths in turn (the same path from both
        processes at about the same moment) while disturb() runs; every reply must be whole."""
        def client(q, c):
            for r in range(rounds):
                self.assert_served(q, paths[(c * 3 + r) % len(paths)], timeout=60)
        bodies = [lambda q=q, c=c: client(q, c) for q in self.both for c in range(clients)]
        if disturb:
            bodies.append(disturb)
        run_clients(self, bodies, 180)

    def test_concurrent_misses_from_both_processes(self):
        paths = ["/modules/same/%d.txt" % i for i in range(10)]
        self.load(paths, clients=6, rounds=30)
        checked = self.entries_whole()
        fetched = {p: self.origin.fetches(p) for p in paths}
        # Every path was a miss at least once and at most once per client asking at once.
        self.assertTrue(all(1 <= n <= 12 for n in fetched.values()), fetched)
        # Each process serves what the other stored: hits, whichever asks.
        for q in self.both:
            for p in paths:
                self.assert_served(q, p)
        self.assertEqual({p: self.origin.fetches(p) for p in paths}, fetched)
        sys.stderr.write("\nshared cache, concurrent misses: %d entry files checked whole; "
                         "fetches per path %s\n" % (checked, sorted(fetched.values())))

    def test_purges_in_one_process_while_the_other_serves_and_stores(self):
        paths = ["/modules/p/%d.txt" % i for i in range(30)]
        purged = []

        def purge():
            for i in range(30):
                q = self.a if i % 3 else self.b  # mostly a, sometimes both at about once
                status, _, body = hh.get(q.port, "/purge", timeout=60)
                purged.append((status, body))
                time.sleep(0.03)
        self.load(paths, clients=6, rounds=60, disturb=purge)
        self.assertEqual(set(purged), {(200, b"cache cleared")})
        checked = self.entries_whole()
        # What the traffic left in the cache is complete: each path is fetched at most once
        # more, by whichever process asks first, and is a hit for both afterwards.
        before = {p: self.origin.fetches(p) for p in paths}
        for p in paths:
            for q in self.both:
                self.assert_served(q, p)
        after = {p: self.origin.fetches(p) for p in paths}
        self.assertTrue(all(after[p] - before[p] <= 1 for p in paths), (before, after))
        self.entries_whole()
        sys.stderr.write("\nshared cache, purges: %d purges, %d entry files checked whole\n"
                         % (len(purged), checked))

    def test_files_removed_underneath_both(self):
        paths = ["/modules/d/%d.txt" % i for i in range(12)]
        for p in paths:
            self.assert_served(self.a, p)
        rng = random.Random(3)
        entries = os.path.join(self.cache, "x")

        def remove():
            for i in range(120):
                victim = os.path.join(entries, rng.choice(paths).lstrip("/"))
                try:
                    if i % 4 == 0:
                        os.unlink(victim)
                    elif i % 4 == 1:
                        os.unlink(victim + ".headers~")
                    elif i % 4 == 2:
                        os.unlink(victim + ".min~")
                    elif i % 40 == 3:
                        shutil.rmtree(self.cache, ignore_errors=True)
                    else:
                        shutil.rmtree(os.path.dirname(victim), ignore_errors=True)
                except FileNotFoundError:
                    pass
                time.sleep(0.01)
        self.load(paths, clients=4, rounds=60, disturb=remove)
        self.entries_whole()
        for p in paths:  # each entry is written again, then a hit for both
            self.assert_served(self.b, p)
        before = {p: self.origin.fetches(p) for p in paths}
        for p in paths:
            self.assert_served(self.a, p)
            self.assert_served(self.b, p)
        self.assertEqual({p: self.origin.fetches(p) for p in paths}, before)
        checked = self.entries_whole()
        sys.stderr.write("\nshared cache, files removed: %d entry files checked whole\n" % checked)
        for q in self.both:
            self.assertTrue(q.alive())


if __name__ == "__main__":
    h.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
