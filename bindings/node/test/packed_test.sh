#!/usr/bin/env bash
# The package's test, as ctest runs it: pack, install the tarball into an empty project
# (scripts/install-packed: the addon is built there without sanitizers, offline), then run
# the tests of this folder in that project under plain node, against the squeeze command.
#   bindings/node/test/packed_test.sh WORKDIR path/to/squeeze
# WORKDIR is emptied first, so every run builds the package from its tarball afresh.
set -euo pipefail

work=${1:?usage: packed_test.sh WORKDIR SQUEEZE}
squeeze=${2:?usage: packed_test.sh WORKDIR SQUEEZE}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
"$here/../scripts/install-packed" "$work"

# The tarball carries the sources and the build files, and none of the unit tests or of the
# repository's other parts.
tarball=$(ls "$work"/*.tgz)
listing=$(tar tzf "$tarball")
for want in package/index.cjs package/index.mjs package/index.d.ts package/src/addon.c \
            package/squeeze/capi/capi.cc package/include/squeeze/squeeze.h; do
  grep -qx "$want" <<<"$listing" || { echo "packed_test: $want is not in the tarball" >&2; exit 1; }
done
if grep -E '_test\.cc$|^package/(tests|cmd|proxy|http|bench|build|node_modules)/' <<<"$listing"; then
  echo "packed_test: the tarball carries files it should not" >&2
  exit 1
fi

mkdir -p "$work/project/test"
cp "$here"/*.test.mjs "$work/project/test/"
cd "$work/project"
SQUEEZE=$squeeze node --test test/
