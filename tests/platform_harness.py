"""Starts the real quenzo binary on a loopback port for the platform's integration tests.

Each Quenzo runs in a temporary working directory of its own (so the default ".cache" lands
there), on a port found free by binding port 0 first. Its standard output and error are
collected by reader threads; stop() ends the process and fails the test when it did not end
the way it should or a sanitizer reported anything.

quenzo answers SIGTERM with an orderly stop: it stops accepting, closes idle connections,
answers the requests in flight and exits with 0, through exit() so that a sanitizer build runs
its leak check on the way out. stop() expects exactly that ending, so that a crash, an abort, a
hang or a leak never passes unseen.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback
import unittest

BINARY = None  # set by the test scripts from their first argument

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
# Every report of AddressSanitizer, LeakSanitizer and ThreadSanitizer names its tool;
# UndefinedBehaviorSanitizer's say "runtime error:".
SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error:")

# The exit code of ctest's SKIP_RETURN_CODE: a script in which a case was skipped shows as
# skipped, not as passed.
SKIPPED = 77


def main():
    """The test scripts' entry point: the binary from the first argument, unittest with the
    rest. Exits 1 when a case failed, SKIPPED when none failed but one was skipped, 0 when
    every case ran and passed."""
    global BINARY
    BINARY = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        sys.exit(SKIPPED)
    sys.exit(0)


def check_sanitizer_output(what, text):
    m = SANITIZER_REPORT.search(text)
    if m:
        raise AssertionError("sanitizer report from %s:\n%s" % (what, text[max(0, m.start() - 2000):]))


def free_port():
    """A port for a quenzo under test. Tests run in parallel, and their own servers bind port 0,
    which the kernel takes from the ephemeral range (32768 and up): a port picked there could be
    handed to another test's server between our check and quenzo's bind. Ports below that range
    are only ever chosen here, at random, and checked free."""
    import random
    for _ in range(1000):
        port = random.randrange(20000, 32000)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below the ephemeral range")


class _Collector(threading.Thread):
    """Reads one of quenzo's output pipes as it is written. quenzo writes its log lines before
    it replies, but they reach the test through this thread: text() first waits (a few seconds
    at most) until the thread has taken every byte that was in the pipe when it was called.
    A test that has its reply then sees every line written before it, and a check that a line
    is absent means something."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.fd = stream.fileno()
        self.data = b""
        self.lock = threading.Lock()  # held from each read to the store of what it read
        self.ended = False
        self.closed = False
        self.error = None

    def run(self):
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while True:
            poller.poll()  # readable or hung up: the read below does not block
            with self.lock:
                if self.closed:
                    return
                try:
                    chunk = os.read(self.fd, 65536)  # unbuffered: nothing waits in a buffer of ours
                except OSError as e:
                    self.error = e  # the output from here on is lost: stop() fails the test
                    chunk = b""
                if not chunk:
                    self.ended = True
                    return
                self.data += chunk

    def settle(self, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                if self.ended or self.closed:
                    return
                pending = fcntl.ioctl(self.fd, termios.FIONREAD, b"\0\0\0\0")
            if int.from_bytes(pending, sys.byteorder) == 0 or time.monotonic() >= deadline:
                return
            time.sleep(0.005)

    def close(self):
        self.join(5)
        with self.lock:
            self.closed = True
            self.stream.close()

    def text(self):
        self.settle()
        with self.lock:
            return self.data.decode("utf-8", "replace")


class Quenzo:
    """One quenzo process. args are extra command-line arguments; -listen is added."""

    def __init__(self, *args, workdir=None, listen=True, preexec_fn=None):
        self.own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="quenzo-platform-")
        self.port = free_port()
        self.address = "127.0.0.1:%d" % self.port
        argv = [BINARY] + (["-listen", self.address] if listen else []) + list(args)
        self.proc = subprocess.Popen(argv, cwd=self.workdir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=preexec_fn)
        self.out = _Collector(self.proc.stdout)
        self.err = _Collector(self.proc.stderr)
        self.out.start()
        self.err.start()
        self.stopped = None  # standard error, once stop() has ended the process cleanly

    def wait_serving(self, timeout=30):
        """Waits until the port accepts connections; fails when the process ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("quenzo exited with %s:\n%s" % (self.proc.returncode, self.stderr()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("quenzo did not start listening:\n" + self.stderr())

    def wait_exit(self, timeout=30):
        """Waits for a process that ends by itself; returns its exit code. Raises on sanitizer
        reports."""
        code = self.proc.wait(timeout=timeout)
        self._close_pipes()
        check_sanitizer_output("quenzo", self.stderr())
        return code

    def _close_pipes(self):
        self.out.close()
        self.err.close()

    def stdout(self):
        return self.out.text()

    def stderr(self):
        return self.err.text()

    def wait_stdout(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stdout():
                return True
            time.sleep(0.02)
        return False

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Ends the process with SIGTERM; returns its standard error. Raises when the process
        had already ended, did not exit with 0, or a sanitizer reported anything. The wait is
        longer than quenzo's default stop time-out (30 s), so a request still in flight makes
        the stop slow, not a failure."""
        if self.stopped is not None:
            return self.stopped
        ended_before = self.proc.poll()
        if ended_before is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=45)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self._close_pipes()
        err = self.stderr()
        if self.own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)
        check_sanitizer_output("quenzo", err)
        for c in (self.out, self.err):
            if c.error:
                raise AssertionError("reading quenzo's output failed: %r" % c.error)
        code = self.proc.returncode
        if ended_before is not None:
            raise AssertionError("quenzo had ended by itself with %s:\n%s" % (code, err[-4000:]))
        if code != 0:
            raise AssertionError("quenzo ended with %s, not with the 0 of an orderly stop:\n%s"
                                 % (code, err[-4000:]))
        self.stopped = err
        return err


def run_quenzo(*args, cwd, timeout=30):
    """Runs quenzo to completion (for command lines that must end it); returns (code, out, err)."""
    p = subprocess.run([BINARY] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    err = p.stderr.decode("utf-8", "replace")
    check_sanitizer_output("quenzo", err)
    return p.returncode, p.stdout.decode("utf-8", "replace"), err


def raw_exchange(port, data, timeout=10):
    """Sends data on a fresh connection, half-closes, and returns every byte the server sent."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


class Jobs:
    """Callables run on threads of their own. Whatever a job raises is kept with its traceback,
    so that a client thread that dies (a torn reply, a reset, a failed assertion) is a failure
    of the test rather than a line on standard error."""

    def __init__(self, jobs):
        self.failures = []
        self._lock = threading.Lock()
        self.threads = [threading.Thread(target=self._run, args=(job,), daemon=True) for job in jobs]
        for t in self.threads:
            t.start()

    def _run(self, job):
        try:
            job()
        except BaseException:  # noqa: BLE001 - every way a job can end badly is a failure
            with self._lock:
                self.failures.append(traceback.format_exc())

    def running(self):
        return any(t.is_alive() for t in self.threads)

    def finish(self, timeout):
        """Waits up to timeout seconds in all for every job; returns the failures: the
        tracebacks of the jobs that raised and a line for each one still running."""
        deadline = time.monotonic() + timeout
        for t in self.threads:
            t.join(max(0, deadline - time.monotonic()))
        hung = sum(t.is_alive() for t in self.threads)
        with self._lock:
            out = list(self.failures)
        if hung:
            out.append("%d of %d jobs still running after %s s" % (hung, len(self.threads), timeout))
        return out


def run_threads(jobs, timeout):
    """Runs every job (a callable) on a thread of its own and waits for them, timeout seconds
    in all; returns the failures as Jobs.finish does ([] when every job finished cleanly)."""
    return Jobs(jobs).finish(timeout)


def wait_until(check, timeout, interval=0.05):
    """Polls check() until it returns something true or timeout seconds pass; returns the last
    value."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# The TCP states in which the server side of a connection is still open: established, the
# handshake not yet done, or the client gone (its FIN received) and the server not yet closed.
_OPEN_STATES = {"01", "03", "08"}


def open_connections(port):
    """How many client connections a server listening on loopback port still holds open, from
    /proc/net/tcp and tcp6. Zero once the server has finished with every connection: it has
    answered (or given up on) every request it read and closed."""
    n = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] in _OPEN_STATES:
                        n += 1
        except FileNotFoundError:
            pass
    return n


def parse_head(head):
    """A reply head without its blank line: (status, headers with lower-case names; the first
    of repeated names wins)."""
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers.setdefault(k.strip().lower(), v.strip())
    return status, headers


def split_responses(data):
    """Splits raw HTTP/1.1 responses framed by Content-Length; returns (status, headers, body)."""
    out = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError("incomplete response: %r" % data)
        status, headers = parse_head(head)
        n = int(headers.get("content-length", "0"))
        out.append((status, headers, rest[:n]))
        data = rest[n:]
    return out


def log_lines(stderr):
    """The log lines of stderr with their date and time prefix checked and removed."""
    out = []
    for line in stderr.splitlines(keepends=True):
        m = re.match(LOG_PREFIX, line)
        if not m:
            raise AssertionError("log line without its prefix: %r" % line)
        out.append(line[m.end():])
    return out
