"""Helpers of the hardening suite: watching a running quenzo from /proc (threads, descriptors,
resident memory, CPU time), reading HTTP/1.1 replies off raw sockets, and listing the files of a
directory tree so that a test can tell what a run wrote where.

Everything here talks to loopback addresses only and every wait has a deadline.
"""

import errno
import os
import socket
import struct
import threading
import time
import traceback

from platform_harness import parse_head, wait_until  # noqa: F401 - used through hh


def raise_descriptor_limit(want):
    """Raises this process's soft descriptor limit towards want (never above the hard limit);
    returns the soft limit in force afterwards."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


# ---- The process seen from /proc ----

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def stats(pid):
    """One sample: resident memory (KiB), threads, open descriptors, CPU seconds so far."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold blanks: the fields that follow it start after its ')'.
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime
    return {"t": time.monotonic(), "rss_kb": rss, "threads": threads, "fds": fds, "cpu": cpu}


class Sampler(threading.Thread):
    """Samples stats(pid) every interval seconds until stop()."""

    def __init__(self, pid, interval=0.5):
        super().__init__(daemon=True)
        self.pid = pid
        self.interval = interval
        self.samples = []
        self.error = None
        self._done = threading.Event()

    def run(self):
        while not self._done.is_set():
            try:
                self.samples.append(stats(self.pid))
            except (OSError, ValueError, IndexError):
                return  # the process is gone: the test sees that by itself
            except Exception:  # noqa: BLE001 - raised again by stop()
                self.error = traceback.format_exc()
                return
            self._done.wait(self.interval)

    def stop(self):
        self._done.set()
        self.join(10)
        if self.error:
            raise AssertionError("the sampler failed:\n" + self.error)
        return self.samples


# ---- Raw HTTP/1.1 on sockets ----

def connect(port, timeout=30):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def reset(sock):
    """Closes sock with a TCP reset instead of an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class ReplyReader:
    """Reads HTTP/1.1 replies one after the other from a socket: framed by Content-Length or
    chunked (the only framings the server uses), or ended by the close of the connection."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.eof = False

    def _fill(self):
        if self.eof:
            return False
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            self.eof = True
            return False
        self.buf += chunk
        return True

    def _take(self, n):
        while len(self.buf) < n:
            if not self._fill():
                raise EOFError("connection ended after %d of %d bytes" % (len(self.buf), n))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _line(self):
        while b"\r\n" not in self.buf:
            if not self._fill():
                raise EOFError("connection ended inside a line")
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line

    def read(self, head_request=False):
        """The next reply as (status, headers with lower-case names, body); None when the
        connection ended cleanly before another reply began."""
        while b"\r\n\r\n" not in self.buf:
            if not self._fill():
                if not self.buf:
                    return None
                raise EOFError("connection ended inside a reply head: %r" % self.buf[:200])
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        status, headers = parse_head(head)
        if head_request or status in (204, 304) or 100 <= status < 200:
            return status, headers, b""
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    self._line()
                    return status, headers, body
                body += self._take(size)
                self._line()
        if "content-length" in headers:
            return status, headers, self._take(int(headers["content-length"]))
        while self._fill():
            pass
        body, self.buf = self.buf, b""
        return status, headers, body


def exchange(port, data, timeout=30, shut=True):
    """Sends data on a fresh connection (then half-closes when shut) and returns every reply the
    server sent before it closed, in order. A server that closes before it has read everything
    may reset the connection; the replies read until then are returned."""
    with connect(port, timeout) as s:
        try:
            s.sendall(data)
            if shut:
                s.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server stopped reading: what it answered before that may still be there
        except OSError as e:
            # The reset came after the last byte was sent and before the half-close.
            if e.errno != errno.ENOTCONN:
                raise
        reader = ReplyReader(s)
        out = []
        try:
            while True:
                r = reader.read()
                if r is None:
                    return out
                out.append(r)
        except ConnectionResetError:
            return out


def get(port, target, host="x", headers=(), timeout=30):
    """One GET on a fresh connection that asks to close: (status, headers, body)."""
    req = "GET %s HTTP/1.1\r\nHost: %s\r\n" % (target, host)
    for k, v in headers:
        req += "%s: %s\r\n" % (k, v)
    req += "Connection: close\r\n\r\n"
    replies = exchange(port, req.encode("latin-1"), timeout, shut=False)
    assert len(replies) == 1, replies
    return replies[0]


# ---- Files ----

def tree(root):
    """{relative path: bytes} of every regular file below root; symbolic links are reported as
    such so that a test sees them rather than following them."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in names + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            full = os.path.join(d, n)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                out[rel] = ("symlink", os.readlink(full))
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    out[rel] = f.read()
    return out


def temporary_files(root):
    """The temporary files that cache writes leave while in flight (":tmp-" in the name)."""
    found = []
    for d, _, names in os.walk(root):
        found += [os.path.join(d, n) for n in names if ":tmp-" in n]
    return found
