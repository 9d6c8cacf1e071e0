"""Starts the real quenzo binary on a loopback port for the platform's integration tests.

Each Quenzo runs in a temporary working directory of its own (so the default ".cache" lands
there), on a port found free by binding port 0 first. Its standard output and error are
collected by reader threads; stop() ends the process and fails the test when a sanitizer
reported anything.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BINARY = None  # set by the test scripts from their first argument

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                   "ERROR: LeakSanitizer")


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
    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.data = b""
        self.lock = threading.Lock()

    def run(self):
        while True:
            chunk = self.stream.read1(65536) if hasattr(self.stream, "read1") else self.stream.read(65536)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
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
        code = self.proc.wait(timeout=timeout)
        self._close_pipes()
        return code

    def _close_pipes(self):
        self.out.join(5)
        self.err.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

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
        """Ends the process; returns its standard error. Raises on sanitizer reports."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self._close_pipes()
        err = self.stderr()
        if self.own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)
        for mark in SANITIZER_MARKS:
            if mark in err:
                raise AssertionError("sanitizer report from quenzo:\n" + err)
        return err


def run_quenzo(*args, cwd, timeout=30):
    """Runs quenzo to completion (for command lines that must end it); returns (code, out, err)."""
    p = subprocess.run([BINARY] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    err = p.stderr.decode("utf-8", "replace")
    for mark in SANITIZER_MARKS:
        if mark in err:
            raise AssertionError("sanitizer report from quenzo:\n" + err)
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


def run_threads(threads, timeout):
    """Starts every thread, waits for all of them (timeout seconds each at most) and returns
    True when every one has finished."""
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    return not any(t.is_alive() for t in threads)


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
