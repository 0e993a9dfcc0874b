#!/bin/sh
# What `make install` installs: `cmake --install --strip` of BUILD into a staging directory under
# PREFIX /usr/local, as `make install DESTDIR=...` runs it. The programs are there, stripped, as
# dda-convert and dda-roomgate, with their man pages, and nothing is named convert or roomgate.
# Usage: sh tests/package/install_test.sh BUILD
set -eu

build=${1:?usage: install_test.sh BUILD}
stage=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf "$stage"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

DESTDIR=$stage cmake --install "$build" --strip --prefix /usr/local >/dev/null
bin=$stage/usr/local/bin
for program in dda-convert dda-roomgate; do
  [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
  if readelf -S "$bin/$program" | grep -q '\.symtab'; then fail "$program is not stripped"; fi
  [ -f "$stage/usr/local/share/man/man1/$program.1.gz" ] || fail "no man page for $program"
done
[ -f "$stage/usr/local/share/doc/dda-convert/README.md" ] || fail "the README is not installed"
clashing=$(find "$stage" -name convert -o -name roomgate)
[ -z "$clashing" ] || fail "installed under the plain names: $clashing"
if readelf -S "$build/src/convert/program/convert" | grep -q '\.symtab'; then :; else
  fail "the build tree's convert was stripped"
fi
echo "install_test: $(cd "$stage" && find . -type f | sort | tr '\n' ' ')"
