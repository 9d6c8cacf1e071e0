"""Upstreams for the proxy's integration tests: nginx serving fixture files, and scripted
servers on loopback for the faults a real web server does not produce on demand.

Scripted servers run on one asyncio loop in a background thread, so a test can hold hundreds
of upstream connections open without a thread each. A script is a coroutine
`script(req, writer)` called for every request read on a connection; it writes the answer
itself and returns True to keep the connection, False to close it, or RESET to close it with a
TCP reset. Every request is recorded with its request line and header lines as received.
A script that raises (but for the connection going away under it), or anything else that fails
on the loop, is a failure of the test: Upstreams.close() raises with its traceback.
"""

import asyncio
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import traceback

import platform_harness

RESET = "reset"


def free_port():
    """A port for nginx: below the ephemeral range, where the scripted servers of parallel tests
    (bound to port 0) cannot take it between the check and nginx's bind."""
    return platform_harness.free_port()


def refused_port():
    """A loopback port with nothing listening on it (and none of the tests' servers: they bind
    port 0, in the ephemeral range, and this port is below it)."""
    return platform_harness.free_port()


class Request:
    def __init__(self, head):
        lines = head.decode("latin-1").split("\r\n")
        self.line = lines[0]
        self.method, self.target, self.version = self.line.split(" ", 2)
        self.headers = []
        for line in lines[1:]:
            if line:
                k, _, v = line.partition(":")
                self.headers.append((k, v.strip()))

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


def response(status, headers=(), body=b"", length=True):
    out = "HTTP/1.1 %d X\r\n" % status
    for k, v in headers:
        out += "%s: %s\r\n" % (k, v)
    if length:
        out += "Content-Length: %d\r\n" % len(body)
    return out.encode("latin-1") + b"\r\n" + body


class Scripted:
    """One scripted server; .requests lists what it received, .port where it listens."""

    def __init__(self, loop_owner, script):
        self.script = script
        self.requests = []
        self.connections = 0
        self.open = 0
        self._owner = loop_owner
        self._server = loop_owner.call(self._start())
        self.port = self._server.sockets[0].getsockname()[1]
        self.base = "http://127.0.0.1:%d" % self.port

    async def _start(self):
        return await asyncio.start_server(self._serve, "127.0.0.1", 0, backlog=2048)

    async def _serve(self, reader, writer):
        self.connections += 1
        self.open += 1
        outcome = False
        try:
            while True:
                try:
                    head = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, ConnectionError):
                    break
                req = Request(head[:-4])
                n = int(req.header("Content-Length") or 0)
                req.body = await reader.readexactly(n) if n else b""
                self.requests.append(req)
                try:
                    outcome = await self.script(req, writer)
                except ConnectionError:
                    break
                except Exception:  # noqa: BLE001 - reported by Upstreams.close()
                    self._owner.failures.append(traceback.format_exc())
                    break
                try:
                    await writer.drain()
                except ConnectionError:
                    break
                if outcome is not True:
                    break
        finally:
            self.open -= 1
            if outcome == RESET:
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.close()



class Upstreams:
    """The asyncio loop that hosts scripted servers."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.loop.set_exception_handler(self._unhandled)
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.servers = []
        self.failures = []  # tracebacks of the scripts that raised, and of anything else

    def _unhandled(self, loop, context):
        """Whatever fails on the loop outside a script (a server that breaks on what quenzo
        sent) is a failure too; a peer that went away is not."""
        e = context.get("exception")
        if e is not None and not isinstance(e, (ConnectionError, asyncio.CancelledError)):
            self.failures.append("%s: %s" % (context.get("message"), "".join(
                traceback.format_exception(type(e), e, e.__traceback__))))

    def call(self, coro, timeout=30):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)

    def add(self, script):
        s = Scripted(self, script)
        self.servers.append(s)
        return s

    def until_end_of(self, test):
        """An asyncio.Event that is set when test ends (by a cleanup of its own). A script that
        awaits it holds its exchange for as long as the test runs, so that only the other
        side's time limit can end the exchange, however late that limit acts."""
        end = asyncio.Event()
        test.addCleanup(self.loop.call_soon_threadsafe, end.set)
        return end

    def close(self):
        self.call(self._shutdown())
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        self.loop.close()
        if self.failures:
            raise AssertionError("an upstream script failed:\n" + "\n".join(self.failures))

    async def _shutdown(self):
        for s in self.servers:
            s._server.close()
        tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)


class Nginx:
    """nginx serving files (a dict path -> bytes) from a temporary root on a loopback port.

    extra is spliced into the server block. Requests are logged one per line as
    "request|host|accept-encoding" in access.log.
    """

    def __init__(self, files, extra=""):
        self.dir = tempfile.mkdtemp(prefix="quenzo-nginx-")
        root = os.path.join(self.dir, "root")
        for path, data in files.items():
            full = os.path.join(root, path.lstrip("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        # A root-started nginx runs its workers as nobody: everything they read must be
        # world-readable, the temporary directory included.
        for d, dirs, names in os.walk(self.dir):
            os.chmod(d, 0o755)
            for n in names:
                os.chmod(os.path.join(d, n), 0o644)
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.access_log = os.path.join(self.dir, "access.log")
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""
daemon off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 512; }}
http {{
  include /etc/nginx/mime.types;
  types {{ application/javascript js; }}
  log_format t '$request|$http_host|$http_accept_encoding';
  access_log {d}/access.log t;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  absolute_redirect off;
  server {{
    listen 127.0.0.1:{port};
    root {d}/root;
    location = /ping {{ return 200 "pong\\n"; }}
    {extra}
  }}
}}
""".format(d=self.dir, port=self.port, extra=extra))
        self.proc = subprocess.Popen(
            ["nginx", "-p", self.dir, "-c", conf, "-e", os.path.join(self.dir, "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("nginx exited: %s" % self.proc.stderr.read().decode())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("nginx did not start")

    def requests(self):
        try:
            with open(self.access_log) as f:
                return [line.rstrip("\n").split("|") for line in f]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
