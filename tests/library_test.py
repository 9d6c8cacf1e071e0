"""libsqueeze as another project gets it: installs the library component of a build tree into a
temporary prefix, builds the consumer programs of tests/library/ against that tree through
pkg-config and through find_package(squeeze), runs them and checks what they print (a CSS, a
JavaScript and an HTML minification, an option, a bad option name, a parse error with its
position, many threads at once). Also checks the installed tree itself: the soname, and that
the shared library exports the C interface and nothing else.

The consumers are compiled with the sanitizers of the build under test: a library built with
AddressSanitizer can only be loaded by a program that carries its runtime.

Usage: library_test.py BUILD_DIR VERSION SANITIZE
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = VERSION = SANITIZE = None
HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMERS = os.path.join(HERE, "library")

# What every consumer prints, whatever its language and however it was linked.
EXPECTED = """version: {version}
css: a{{color:red;margin:0}}
js: var a=1;var b=2;
html: <p>a <b>b</b>
set keep-end-tags: 0
option: <ul><li>a</li></ul>
set keep-everything: refused
bad option: error: unknown option keep-everything
parse error: error: parse error:2:6: unexpected ending in qualified rule, expected left brace token
threads: 8 x 200, 0 wrong
"""

# The functions of include/squeeze/squeeze.h: the whole interface of the shared library.
INTERFACE = {"squeeze_minify", "squeeze_output_free", "squeeze_options_new",
             "squeeze_options_set", "squeeze_options_free", "squeeze_version"}


def sanitizer_flags():
    if SANITIZE == "address":
        return ["-fsanitize=address,undefined", "-fno-sanitize=vptr"]
    if SANITIZE == "thread":
        return ["-fsanitize=thread"]
    return []


def run(cmd, env=None, cwd=None):
    p = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=cwd, timeout=600)
    if p.returncode != 0:
        raise AssertionError(f"{shlex.join(cmd)} exited {p.returncode}\n{p.stdout}{p.stderr}")
    return p.stdout


class Library(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="squeeze-install-")
        cls.prefix = os.path.join(cls.dir.name, "prefix")
        run(["cmake", "--install", BUILD, "--component", "library", "--prefix", cls.prefix])
        cls.libdir = os.path.join(cls.prefix, "lib")
        cls.env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(cls.libdir, "pkgconfig"))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def pkg_config(self, *args):
        return shlex.split(run(["pkg-config", *args, "squeeze"], env=self.env))

    def check_program(self, exe):
        # Nothing on the library path: a program linked to the shared library finds it through
        # its run path, one linked statically needs no libsqueeze.so at all.
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        self.assertEqual(run([exe], env=env), EXPECTED.format(version=VERSION))

    def test_installed_tree(self):
        for rel in ("include/squeeze/squeeze.h", "include/squeeze/squeeze.hpp",
                    "lib/libsqueeze.a", "lib/libsqueeze.so", "lib/pkgconfig/squeeze.pc",
                    "lib/cmake/squeeze/squeezeConfig.cmake",
                    "lib/cmake/squeeze/squeezeConfigVersion.cmake"):
            self.assertTrue(os.path.exists(os.path.join(self.prefix, rel)), rel)
        so = os.path.realpath(os.path.join(self.libdir, "libsqueeze.so"))
        dynamic = run(["readelf", "-d", so])
        soname = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", dynamic).group(1)
        major, minor = VERSION.split(".")[:2]
        self.assertEqual(soname, f"libsqueeze.so.{major}" if major != "0"
                         else f"libsqueeze.so.0.{minor}")
        self.assertTrue(os.path.exists(os.path.join(self.libdir, soname)))
        self.assertEqual(self.pkg_config("--modversion"), [VERSION])
        # Defined dynamic symbols: the interface, nothing from the minifiers or the standard
        # library.
        exported = {line.split()[-1] for line in
                    run(["nm", "-D", "--defined-only", so]).splitlines() if line.strip()}
        self.assertEqual(exported, INTERFACE)

    def test_pkg_config(self):
        flags = sanitizer_flags() + ["-Wall", "-Wextra", "-Werror", "-pedantic"]
        cflags = self.pkg_config("--cflags")
        out = os.path.join(self.dir.name, "pkg-config")
        os.makedirs(out, exist_ok=True)
        # C against the shared library, found at run time through the run path.
        c = os.path.join(out, "consumer_c")
        run(["cc", "-std=c99", *flags, *cflags, os.path.join(CONSUMERS, "consumer.c"), "-o", c,
             *self.pkg_config("--libs"), f"-Wl,-rpath,{self.libdir}", "-pthread"])
        self.check_program(c)
        # C++ against the static library: the archive by name (the shared library sits beside
        # it), then what it needs from --static.
        cxx = os.path.join(out, "consumer_cxx_static")
        libs = ["-l:libsqueeze.a" if f == "-lsqueeze" else f
                for f in self.pkg_config("--static", "--libs")]
        run(["c++", "-std=c++17", *flags, *cflags, os.path.join(CONSUMERS, "consumer.cc"),
             "-o", cxx, *libs, "-pthread"])
        self.assertNotIn("libsqueeze", run(["readelf", "-d", cxx]))
        self.check_program(cxx)

    def test_find_package(self):
        build = os.path.join(self.dir.name, "cmake")
        flags = " ".join(sanitizer_flags())
        run(["cmake", "-S", CONSUMERS, "-B", build, "-G", "Ninja",
             f"-DCMAKE_PREFIX_PATH={self.prefix}", f"-DSQUEEZE_EXPECTED_VERSION={VERSION}",
             "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_C_FLAGS={flags} -Wall -Werror -pedantic",
             f"-DCMAKE_CXX_FLAGS={flags} -Wall -Werror", f"-DCMAKE_EXE_LINKER_FLAGS={flags}"])
        run(["cmake", "--build", build])
        self.check_program(os.path.join(build, "consumer_cxx"))
        static = os.path.join(build, "consumer_c_static")
        self.assertNotIn("libsqueeze", run(["readelf", "-d", static]))
        self.check_program(static)


if __name__ == "__main__":
    BUILD, VERSION, SANITIZE = sys.argv[1:4]
    del sys.argv[1:4]
    for tool in ("cc", "c++", "pkg-config", "nm", "readelf", "ninja"):
        if shutil.which(tool) is None:
            sys.exit(f"library_test.py: {tool} is missing")
    unittest.main()
