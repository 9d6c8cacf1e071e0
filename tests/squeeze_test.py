"""Integration tests for the squeeze command: standard input and output, files and
directories, type detection, unknown types, failing files and exit codes.

Usage: squeeze_test.py PATH_TO_SQUEEZE
"""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

SQUEEZE = None

JS = b"var a = 1;\n// comment\nvar b = a  +  2;\n"
JS_MIN = b"var a=1;var b=a+2;"
CSS = b"a  {  color : #ff0000 ;  margin : 0px  }\n/* note */\n"
CSS_MIN = b"a{color:red;margin:0}"
HTML = (b"<!DOCTYPE html>\n<html>\n<head><title> T </title></head>\n<body>\n"
        b"  <p class=\"x\">  hello   <b>world</b> </p>\n</body>\n</html>\n")
HTML_MIN = b"<!doctype html><title>T</title><p class=x>hello <b>world</b>"
# kind, file extension, input, output
LANGUAGES = (("css", "css", CSS, CSS_MIN), ("html", "html", HTML, HTML_MIN),
             ("js", "js", JS, JS_MIN))


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([SQUEEZE] + args, input=stdin, capture_output=True, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode()


class Squeeze(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, data):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, rel):
        with open(os.path.join(self.tmp, rel), "rb") as f:
            return f.read()

    def test_stdin_to_stdout(self):
        for args in (["--type", "js"], ["-t", "js", "-"], ["--type=application/javascript"],
                     ["--type", "text/javascript"]):
            with self.subTest(args=args):
                self.assertEqual(run(args, JS), (0, JS_MIN, ""))

    def test_every_language_from_stdin_a_file_and_a_tree(self):
        for kind, ext, src, want in LANGUAGES:
            with self.subTest(kind=kind):
                self.assertEqual(run(["--type", kind], src), (0, want, ""))
                path = self.write(f"one/page.{ext}", src)
                self.assertEqual(run([path]), (0, want, ""))
                self.write(f"tree/{kind}/deep/page.{ext}", src)
        code, out, err = run(["-o", "out", "tree"], cwd=self.tmp)
        self.assertEqual((code, out, err), (0, b"", ""))
        for kind, ext, src, want in LANGUAGES:
            self.assertEqual(self.read(f"out/{kind}/deep/page.{ext}"), want)

    def test_language_options(self):
        cases = [
            (["--type", "css", "--inline"], b"color : #ff0000 ;  margin : 0px ;",
             b"color:red;margin:0"),
            (["--type", "css", "--css-precision", "2"], b"a{width:1.23456px}", b"a{width:1.23px}"),
            (["--type", "html", "--keep-whitespace"], b"<p>  hello   <b>world</b> </p>\n",
             b"<p> hello <b>world</b> </p>"),
            (["--type", "html", "--keep-all-whitespace"], b"<p>  hello   <b>world</b> </p>\n",
             b"<p>  hello   <b>world</b> </p>\n"),
            (["--type", "html", "--keep-document-tags", "--keep-end-tags"],
             b"<html><body><p>x</p></body></html>", b"<html><body><p>x</p></body></html>"),
        ]
        for args, src, want in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args, src), (0, want, ""))

    def test_large_input_reads_whole_from_a_pipe_and_a_file(self):
        # Several MiB: the input array grows while a pipe is read, and is mapped in large pages.
        n = (5 << 20) // len(JS)
        path = self.write("big.js", JS * n)
        self.assertEqual(run(["--type", "js"], JS * n), (0, JS_MIN * n, ""))
        self.assertEqual(run([path]), (0, JS_MIN * n, ""))

    def test_large_output_to_a_file_is_whole(self):
        # Several MiB of output: a file is written as the minifier writes, in many pieces.
        for kind, ext, src, want in LANGUAGES:
            with self.subTest(kind=kind):
                n = (3 << 20) // len(src)
                path = self.write(f"big.{ext}", src * n)
                out = os.path.join(self.tmp, f"out.{ext}")
                self.assertEqual(run(["--type", kind, "-o", out, path]), (0, b"", ""))
                self.assertEqual(self.read(f"out.{ext}"), run(["--type", kind, path])[1])
                # onto itself: read whole before the first piece is written
                self.assertEqual(run(["--type", kind, "-o", path, path]), (0, b"", ""))
                self.assertEqual(self.read(f"big.{ext}"), self.read(f"out.{ext}"))

    def test_a_file_failing_late_leaves_its_target_as_it_was(self):
        # The error comes after megabytes of output have gone to the temporary file.
        path = self.write("late.css", CSS * ((3 << 20) // len(CSS)) + b"}")
        target = self.write("out/late.css", b"the previous output")
        code, out, err = run(["-o", target, path])
        self.assertEqual(code, 1)
        self.assertIn("parse error", err)
        self.assertEqual(self.read("out/late.css"), b"the previous output")
        self.assertEqual(os.listdir(os.path.join(self.tmp, "out")), ["late.css"])

    def test_stdin_needs_a_type(self):
        code, out, err = run([], JS)
        self.assertEqual((code, out), (2, b""))
        self.assertIn("standard input needs --type", err)

    def test_file_kind_from_extension(self):
        for name in ("a.js", "b.mjs", "c.JS"):
            with self.subTest(name=name):
                path = self.write(name, JS)
                self.assertEqual(run([path]), (0, JS_MIN, ""))

    def test_file_to_file_and_in_place(self):
        src = self.write("src/app.js", JS)
        out = os.path.join(self.tmp, "out.js")
        self.assertEqual(run(["-o", out, src]), (0, b"", ""))
        self.assertEqual(self.read("out.js"), JS_MIN)
        # Minifying a file onto itself reads it whole before replacing it.
        self.assertEqual(run(["-o", src, src]), (0, b"", ""))
        self.assertEqual(self.read("src/app.js"), JS_MIN)

    def test_several_files_mirror_into_a_directory(self):
        self.write("proj/a.js", JS)
        self.write("proj/lib/b.js", b"let  x = 1")
        code, out, err = run(["-o", "dist", "proj/a.js", "proj/lib/b.js"], cwd=self.tmp)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.read("dist/proj/a.js"), JS_MIN)
        self.assertEqual(self.read("dist/proj/lib/b.js"), b"let x=1")

    def test_directory_input_is_walked(self):
        self.write("site/a.js", JS)
        self.write("site/deep/b.js", b"f ( 1 )")
        self.write("site/readme.txt", b"not minified, not copied")
        code, out, err = run(["-o", os.path.join(self.tmp, "out"), "-j", "2",
                              os.path.join(self.tmp, "site")])
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.read("out/a.js"), JS_MIN)
        self.assertEqual(self.read("out/deep/b.js"), b"f(1)")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "out/readme.txt")))

    def test_outputs_never_leave_the_directory(self):
        self.write("a.js", JS)
        os.makedirs(os.path.join(self.tmp, "sub"))
        code, _, err = run(["-o", "../dist/", "../a.js"], cwd=os.path.join(self.tmp, "sub"))
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.read("dist/a.js"), JS_MIN)

    def test_several_files_to_stdout_in_order(self):
        paths = [self.write(f"f{i}.js", f"var  v{i} = {i} ;".encode()) for i in range(6)]
        code, out, err = run(["-j", "3"] + paths)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, b"".join(f"var v{i}={i};".encode() for i in range(6)))

    def test_unknown_type(self):
        code, out, err = run(["--type", "cobol"], JS)
        self.assertEqual(code, 2)
        self.assertIn("unknown type cobol", err)
        path = self.write("notes.txt", b"hello")
        code, out, err = run([path])
        self.assertEqual((code, out), (1, b""))
        self.assertEqual(err, f"squeeze: {path}: unknown type (use --type)\n")

    def test_a_failing_file_leaves_no_output_and_the_others_go_on(self):
        good = self.write("good.js", JS)
        missing = os.path.join(self.tmp, "missing.js")
        outdir = os.path.join(self.tmp, "out")
        code, out, err = run(["-o", outdir, good, missing])
        self.assertEqual(code, 1)
        self.assertRegex(err, r"^squeeze: .*missing\.js: No such file or directory\n$")
        self.assertEqual(sorted(os.listdir(os.path.join(outdir, self.tmp.lstrip("/")))),
                         ["good.js"], "no partial or temporary file for the missing input")

    def test_unwritable_output_is_an_error(self):
        good = self.write("good.js", JS)
        blocker = self.write("blocker", b"a file where a directory should be")
        code, out, err = run(["-o", os.path.join(blocker, "x.js"), good])
        self.assertEqual(code, 1)
        self.assertIn("cannot write", err)

    def test_usage_errors_exit_2(self):
        for args in (["--bogus"], ["-j", "0"], ["-o"]):
            with self.subTest(args=args):
                code, out, err = run(args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn("squeeze: ", err)

    def test_help_and_version(self):
        code, out, err = run(["--help"])
        self.assertEqual(code, 0)
        self.assertIn(b"Usage: squeeze", out)
        code, out, err = run(["--version"])
        self.assertEqual(code, 0)
        self.assertRegex(out.decode(), r"^squeeze \d+\.\d+\.\d+\n$")

    def test_stats(self):
        path = self.write("a.js", JS)
        code, out, err = run(["--stats", path])
        self.assertEqual(code, 0)
        self.assertRegex(err, rf"^{path}: {len(JS)} -> {len(JS_MIN)} bytes \(\d+\.\d%\) in ")


    # ---- Source maps ----

    def map_of(self, rel):
        with open(os.path.join(self.tmp, rel), encoding="utf-8") as f:
            return json.load(f)

    def test_source_map_beside_the_output(self):
        for ext, src, want, comment in (
                ("js", JS, JS_MIN, b"\n//# sourceMappingURL=app.min.%s.map"),
                ("css", CSS, CSS_MIN, b"\n/*# sourceMappingURL=app.min.%s.map */")):
            for flag in ("--source-map", "--sourcemap"):
                with self.subTest(ext=ext, flag=flag):
                    self.write(f"src/app.{ext}", src)
                    code, out, err = run([flag, "-o", f"dist/app.min.{ext}", f"src/app.{ext}"],
                                         cwd=self.tmp)
                    self.assertEqual((code, out, err), (0, b"", ""))
                    self.assertEqual(self.read(f"dist/app.min.{ext}"),
                                     want + comment % ext.encode())
                    m = self.map_of(f"dist/app.min.{ext}.map")
                    self.assertEqual(m["version"], 3)
                    self.assertEqual(m["file"], f"app.min.{ext}")
                    self.assertEqual(m["sources"], [f"../src/app.{ext}"])
                    self.assertEqual(m["names"], [])
                    self.assertNotIn("sourcesContent", m)
                    self.assertTrue(m["mappings"].startswith("AAAA,"))
        code, _, err = run(["--source-map", "--sources-content", "-o", "dist/c.css", "src/app.css"],
                           cwd=self.tmp)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.map_of("dist/c.css.map")["sourcesContent"], [CSS.decode()])

    def test_source_map_inline(self):
        prefix = b"\n//# sourceMappingURL=data:application/json;charset=utf-8;base64,"
        code, out, err = run(["--type", "js", "--source-map=inline"], JS)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith(JS_MIN + prefix), out)
        m = json.loads(base64.b64decode(out[len(JS_MIN + prefix):]))
        self.assertEqual(m["sources"], ["<stdin>"])
        self.assertNotIn("file", m)
        # Into a file: the same map as beside it, its source relative to the output's folder.
        src = self.write("src/app.css", CSS)
        code, out, err = run(["--source-map=inline", "-o", "dist/app.css", src], cwd=self.tmp)
        self.assertEqual((code, out, err), (0, b"", ""))
        data = self.read("dist/app.css")
        head = CSS_MIN + b"\n/*# sourceMappingURL=data:application/json;charset=utf-8;base64,"
        self.assertTrue(data.startswith(head) and data.endswith(b" */"), data)
        m = json.loads(base64.b64decode(data[len(head):-3]))
        self.assertEqual((m["file"], m["sources"]), ("app.css", ["../src/app.css"]))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "dist/app.css.map")))

    def test_source_map_for_a_tree_skips_html_with_a_note(self):
        for kind, ext, src, want in LANGUAGES:
            self.write(f"tree/{kind}/page.{ext}", src)
        code, out, err = run(["--source-map", "-o", "out", "tree"], cwd=self.tmp)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "squeeze: tree/html/page.html: no source maps for html (only for "
                              "css, js); minified without one\n")
        self.assertEqual(self.read("out/html/page.html"), HTML_MIN)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "out/html/page.html.map")))
        for kind in ("css", "js"):
            m = self.map_of(f"out/{kind}/page.{kind}.map")
            self.assertEqual(m["sources"], [f"../../tree/{kind}/page.{kind}"])

    def test_source_map_refusals(self):
        page = self.write("page.html", HTML)
        code, out, err = run(["--source-map", "-o", "page.min.html", page], cwd=self.tmp)
        self.assertEqual(code, 1)
        self.assertIn("page.html: no source maps for html (only for css, js)", err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "page.min.html")))
        # A sheet that fails leaves neither the output nor its map.
        bad = self.write("bad.css", b"a{} b")
        code, out, err = run(["--source-map", "-o", "bad.min.css", bad], cwd=self.tmp)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["bad.css", "page.html"])
        # A sheet that ends inside a string would read otherwise with the comment after it.
        code, out, err = run(["--source-map=inline", "--type", "css"], b"a{content:'x")
        self.assertEqual((code, out), (1, b""))
        self.assertIn("the output ends inside a string", err)
        for args, msg in ((["--source-map", "--type", "js"], "give -o OUT"),
                          (["--sources-content", "--type", "js"], "needs --source-map"),
                          (["--source-map=both", "--type", "js"], "invalid value for source-map"),
                          (["--source-map-source", "x", "--type", "js"], "unknown option")):
            with self.subTest(args=args):
                code, out, err = run(args, JS)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(msg, err)

    def test_source_map_names_are_urls(self):
        self.write("a b#1.js", JS)
        code, out, err = run(["--source-map", "-o", "out/x%y.js", "a b#1.js"], cwd=self.tmp)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(self.read("out/x%y.js").endswith(b"//# sourceMappingURL=x%25y.js.map"))
        self.assertEqual(self.map_of("out/x%y.js.map")["sources"], ["../a%20b%231.js"])


if __name__ == "__main__":
    SQUEEZE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
