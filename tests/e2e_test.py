#!/usr/bin/env python3
"""End to end with scripts on: a small site, real libraries and real pages, served by nginx as
the origin and loaded in headless Chromium both from the origin and through quenzo
(`-min css,js,html`). The browser half, e2e_browser.mjs, compares what the two show; this half
serves the site, runs quenzo under the build's sanitizers, and checks that quenzo logged no
failure and ended cleanly.

The site is tests/e2e_site; its pages use libraries (jQuery, lodash, moment, d3, Chart.js,
bootstrap) that are copied into it from the tools folder. Beside them are the HTML oracle's
pages (tests/html_pages), now with their inline scripts and event handlers running, and two of
the corpus's manual pages, whose inline script rewrites the page as it loads. A missing tool
or corpus is a failure, not a skip.

Usage: e2e_test.py PATH_TO_QUENZO [unittest arguments]
"""

import os
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_harness as h  # noqa: E402
import proxy_harness as up  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(HERE, "e2e_site")
TOOLS = os.environ.get("QUENZO_TOOLS", os.path.expanduser("~/.cache/quenzo/tools"))
CORPUS = os.environ.get("QUENZO_CORPUS", os.path.expanduser("~/.cache/quenzo/corpus"))

# Served as /modules/lib/<name>: the libraries of libs.html, as their packages ship them.
LIBRARIES = [
    "jquery/dist/jquery.js",
    "lodash/lodash.js",
    "moment/moment.js",
    "d3/dist/d3.js",
    "chart.js/dist/chart.umd.js",
    "bootstrap/dist/js/bootstrap.bundle.js",
    "bootstrap/dist/css/bootstrap.css",
]
# Served as /modules/corpus/<name>: pages with their style sheet and script inline.
CORPUS_PAGES = ["git-MyFirstContribution.html", "git-git-log.html"]
# Served as /modules/html_pages/<name>. The pages name images and a module that the oracle,
# which aborts every request, never needed; they are served as stand-ins. media.html stays out:
# the browser asks for audio by range and without gzip, which nginx answers 206 and quenzo,
# which serves whole files, 200 and uncompressed.
HTML_PAGES = os.path.join(HERE, "html_pages")
HTML_PAGES_LEFT_OUT = {"media.html"}


def png(width, height, rgb):
    """A PNG image of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


STAND_INS = {
    "x.png": png(10, 10, (200, 60, 60)),
    "a.png": png(16, 8, (60, 120, 200)),
    "x.js": b"// Imported by scripts.html and scripttypes.html.\nexport default 'x';\nexport const x = 'x';\n",
    "classic.js": b"// Loaded by scripttypes.html as a classic script.\nvar classic = 1;\n",
}


def html_pages():
    return sorted(n for n in os.listdir(HTML_PAGES) if n.endswith(".html") and n not in HTML_PAGES_LEFT_OUT)


def pages():
    return (["/modules/index.html", "/modules/libs.html"]
            + ["/modules/html_pages/" + n for n in html_pages()]
            + ["/modules/corpus/" + p for p in CORPUS_PAGES])


def read(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise AssertionError("%s is missing at %s: run scripts/setup-tools and scripts/setup-corpus"
                             " (make test does)" % (what, path)) from None


def site_files():
    files = {}
    for d, _, names in os.walk(SITE):
        for n in names:
            full = os.path.join(d, n)
            files["/" + os.path.relpath(full, SITE)] = read(full, "a fixture")
    for lib in LIBRARIES:
        files["/modules/lib/" + os.path.basename(lib)] = read(
            os.path.join(TOOLS, "node_modules", lib), "a library of the tools folder")
    for page in html_pages():
        files["/modules/html_pages/" + page] = read(os.path.join(HTML_PAGES, page), "an oracle page")
    for name, data in STAND_INS.items():
        files["/modules/html_pages/" + name] = data
    for page in CORPUS_PAGES:
        files["/modules/corpus/" + page] = read(os.path.join(CORPUS, "html", page), "a corpus page")
    return files


class EndToEnd(unittest.TestCase):
    def test_pages_look_the_same_through_quenzo(self):
        origin = up.Nginx(site_files())
        self.addCleanup(origin.stop)
        q = h.Quenzo("-upstream", origin.base, "-min", "css,js,html", "-cachedir", "c").wait_serving()
        self.addCleanup(q.stop)
        # The browser needs no timeout of ours: it bounds its own waits, and ctest bounds the whole.
        browser = subprocess.run(
            ["node", os.path.join(HERE, "e2e_browser.mjs"), origin.base, "http://" + q.address] + pages(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = browser.stdout.decode("utf-8", "replace")
        sys.stdout.write(out)
        self.assertEqual(browser.returncode, 0, "the browser saw differences (above)")

        # Every file was fetched and minified without a failure: a minifier that gave up
        # would have served the body as it came, and a failed fetch would show here too.
        err = q.stop()
        failures = [line for line in h.log_lines(err)
                    if not line.startswith(("enabling minification", "quenzo running on",
                                            "http: shutting down: no longer accepting",
                                            "quenzo stopped"))]
        self.assertEqual(failures, [], "quenzo logged failures")


if __name__ == "__main__":
    h.main()
