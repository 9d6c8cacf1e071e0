#!/usr/bin/env python3
"""A fleet of quenzo instances behind nginx, started by examples/fleet/start with the nginx
configuration shipped beside it: every URL is fetched from the origin once across the fleet,
and when an instance dies its URLs move to the next instance on nginx's hash ring, which
fetches each of them once more, while clients see no error at all.

    fleet_test.py PATH_TO_QUENZO
"""

import http.client
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import operations_test as ops  # noqa: E402
import platform_harness as h  # noqa: E402

START = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "fleet", "start")
INSTANCES = 3
URLS = ["/modules/fleet/%03d.txt" % i for i in range(300)]
CLIENTS = 6
CACHED = re.compile(r"^cached (\S*)\?\r?$", re.M)
METRICS = re.compile(r"Total Requests: (\d+)\n- Cache Hits: (\d+)\n- Cache Misses: (\d+)")


def free_ports(n):
    """A port p with p+1 .. p+n free too."""
    for _ in range(100):
        p = h.free_port()
        ok = True
        for q in range(p + 1, p + n + 1):
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", q))
                except OSError:
                    ok = False
                    break
        if ok:
            return p
    raise RuntimeError("no run of free ports")


class Fleet(unittest.TestCase):
    def setUp(self):
        self.origin = ops.Origin(self)
        self.dir = tempfile.mkdtemp(prefix="quenzo-fleet-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.port = free_ports(INSTANCES)
        self.proc = subprocess.Popen(
            [START, "-n", str(INSTANCES), "-port", str(self.port), "-upstream", self.origin.base,
             "-quenzo", h.BINARY, "-dir", self.dir],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.addCleanup(self.stop_fleet)
        # The script says when the fleet is up, or what went wrong and ends.
        out = b""
        deadline = time.monotonic() + 120
        while b"fleet: nginx on" not in out and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 1)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        self.assertIn(b"fleet: nginx on", out, out.decode(errors="replace"))

    def stop_fleet(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(20)
        self.proc.stdout.close()
        for i in range(1, INSTANCES + 1):
            h.check_sanitizer_output("instance %d" % i, self.read("%d/err.log" % i))

    def read(self, rel):
        try:
            with open(os.path.join(self.dir, rel), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def cached(self, i):
        """The URLs instance i stored, in order."""
        return CACHED.findall(self.read("%d/out.log" % i))

    def metrics(self, i):
        conn = http.client.HTTPConnection("127.0.0.1", self.port + i, timeout=10)
        conn.request("GET", "/metrics")
        body = conn.getresponse().read().decode()
        conn.close()
        return tuple(int(x) for x in METRICS.search(body).groups())

    def fetches(self):
        return {u: self.origin.fetches(u) for u in URLS}

    def round(self, during=None):
        """Every URL once through nginx, CLIENTS connections at a time; every reply must be a
        200 with the whole file. during(done_count) is called by the first client after each
        reply."""
        statuses = []
        lock = threading.Lock()

        def client(c):
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                for u in URLS[c::CLIENTS]:
                    conn.request("GET", u, headers={"Host": "fleet.test"})
                    res = conn.getresponse()
                    body = res.read()
                    with lock:
                        statuses.append(res.status)
                    self.assertEqual(res.status, 200, (u, body[:200]))
                    self.assertEqual(body, ops.text_body(u), u)
                    if during and c == 0:
                        during(len(statuses))
            finally:
                conn.close()
        ops.run_clients(self, [lambda c=c: client(c) for c in range(CLIENTS)], 300)
        self.assertEqual(len(statuses), len(URLS))

    def test_hashing_and_failover(self):
        # Round 1: every URL is a miss on exactly one instance and fetched once.
        self.round()
        self.assertEqual(set(self.fetches().values()), {1})
        owner = {}
        for i in range(1, INSTANCES + 1):
            for u in self.cached(i):
                self.assertNotIn(u, owner, "%s stored by two instances" % u)
                owner[u] = i
        self.assertEqual(set(owner), set(URLS))
        shares = [sum(1 for o in owner.values() if o == i) for i in range(1, INSTANCES + 1)]
        self.assertTrue(all(s > 0 for s in shares), shares)

        # Round 2: all hits, each on the instance that stored the URL.
        self.round()
        self.assertEqual(set(self.fetches().values()), {1})
        per = [self.metrics(i) for i in range(1, INSTANCES + 1)]
        self.assertEqual([m[1] for m in per], shares)  # hits
        self.assertEqual([m[2] for m in per], shares)  # misses, from round 1

        # Round 3: one instance is killed a third of the way through.
        dead = 2
        with open(os.path.join(self.dir, "%d/pid" % dead)) as f:
            dead_pid = int(f.read())
        stored_before = {i: len(self.cached(i)) for i in range(1, INSTANCES + 1)}
        killed = []

        def kill(done):
            if not killed and done >= len(URLS) // 3:
                os.kill(dead_pid, signal.SIGKILL)
                killed.append(time.monotonic())
        self.round(during=kill)
        self.assertTrue(killed)
        # Rounds 4 and 5, with the instance still dead.
        self.round()
        self.round()

        moved = sorted(u for u, o in owner.items() if o == dead)
        fetched = self.fetches()
        self.assertEqual({u: fetched[u] for u in moved}, {u: 2 for u in moved})
        self.assertEqual({u for u in URLS if fetched[u] != 1}, set(moved))
        # Each moved URL was stored by exactly one live instance, its new owner, and nothing
        # else was stored anywhere.
        new_owner = {}
        for i in range(1, INSTANCES + 1):
            if i == dead:
                continue
            for u in self.cached(i)[stored_before[i]:]:
                self.assertNotIn(u, new_owner)
                new_owner[u] = i
        self.assertEqual(set(new_owner), set(moved))
        after_kill = 2 * len(URLS) + (len(URLS) - len(URLS) // 3)
        log = self.read("front/logs/access.log")
        sys.stderr.write(
            "\nfleet: %d URLs, shares %s; round 1 fetched each once, round 2 all hits; instance %d "
            "killed in round 3: %d requests served after it died, none failed; its %d URLs "
            "fetched once more by %s; %d nginx retries logged\n"
            % (len(URLS), shares, dead, after_kill, len(moved),
               {i: sum(1 for o in new_owner.values() if o == i) for i in set(new_owner.values())},
               log.count(", 127.0.0.1:")))


# The sandbox of examples/systemd/quenzo.service, directive by directive, as the unit gives it:
# a user of its own, a read-only system with one writable directory, no devices, capabilities
# or privileges, TCP and what name resolution needs, the system calls of an ordinary service.
# The unit's own directives are checked rather than the score systemd-analyze gives them, which
# moves from one systemd version to the next; a directive dropped, loosened or assigned twice
# (the later one would win) fails here whatever the host.
SANDBOX = {
    "DynamicUser": ["yes"],
    "CacheDirectory": ["quenzo"],  # /var/cache/quenzo, the one writable directory
    "ProtectSystem": ["strict"],
    "ProtectHome": ["yes"],
    "PrivateTmp": ["yes"],
    "PrivateDevices": ["yes"],
    "PrivateUsers": ["yes"],
    "NoNewPrivileges": ["yes"],
    "CapabilityBoundingSet": [""],  # empty: no capability at all
    "AmbientCapabilities": [""],
    "ProtectKernelTunables": ["yes"],
    "ProtectKernelModules": ["yes"],
    "ProtectKernelLogs": ["yes"],
    "ProtectControlGroups": ["yes"],
    "ProtectClock": ["yes"],
    "ProtectHostname": ["yes"],
    "ProtectProc": ["invisible"],
    "ProcSubset": ["pid"],
    "RestrictAddressFamilies": ["AF_INET AF_INET6 AF_UNIX AF_NETLINK"],
    "RestrictNamespaces": ["yes"],
    "RestrictRealtime": ["yes"],
    "RestrictSUIDSGID": ["yes"],
    "LockPersonality": ["yes"],
    "MemoryDenyWriteExecute": ["yes"],
    "RemoveIPC": ["yes"],
    "SystemCallArchitectures": ["native"],
    "SystemCallFilter": ["@system-service", "~@privileged"],
    "SystemCallErrorNumber": ["EPERM"],
}
# Directives that would open the read-only system somewhere else or grant a second writable
# directory.
LOOSENING = ("ReadWritePaths", "BindPaths", "StateDirectory", "LogsDirectory",
             "RuntimeDirectory", "ConfigurationDirectory")


def unit_assignments(text, section):
    """{directive: [values in order]} of one section of a unit file, with continued lines
    joined and comments dropped."""
    out = {}
    current = None
    lines = iter(text.splitlines())
    for line in lines:
        while line.endswith("\\"):
            line = line[:-1] + " " + next(lines, "")
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = line
            continue
        if current == "[%s]" % section:
            key, _, value = line.partition("=")
            out.setdefault(key.strip(), []).append(" ".join(value.split()))
    return out


class SystemdUnit(unittest.TestCase):
    """examples/systemd/quenzo.service is a unit systemd accepts, with the real binary in
    its ExecStart, and keeps its sandbox."""

    def setUp(self):
        unit = os.path.join(os.path.dirname(START), "..", "systemd", "quenzo.service")
        with open(unit) as f:
            self.text = f.read()

    def test_the_unit_verifies(self):
        analyze = shutil.which("systemd-analyze")
        self.assertIsNotNone(analyze, "systemd-analyze is missing: scripts/install-deps installs it")
        self.assertIn("ExecStart=/usr/local/bin/quenzo ", self.text)
        d = tempfile.mkdtemp(prefix="quenzo-unit-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "quenzo.service")
        with open(path, "w") as f:
            f.write(self.text.replace("/usr/local/bin/quenzo", h.BINARY))
        p = subprocess.run([analyze, "verify", path], capture_output=True, text=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))

    def test_the_sandbox(self):
        service = unit_assignments(self.text, "Service")
        for directive, values in SANDBOX.items():
            with self.subTest(directive):
                self.assertEqual(service.get(directive), values)
        self.assertEqual([d for d in LOOSENING if d in service], [])
        # The cache lives inside the writable directory, one level down (a purge renames it
        # aside into its parent).
        (start,) = service["ExecStart"]
        m = re.search(r" -cachedir[ =](\S+)", start)
        self.assertIsNotNone(m, start)
        self.assertEqual(os.path.dirname(m.group(1)), "/var/cache/quenzo")


if __name__ == "__main__":
    h.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
