#!/bin/sh
# The Debian package from end to end: builds it in BUILD, has lintian check it (no error allowed),
# installs it with dpkg, runs /usr/bin/dda-roomgate, `dda-convert 2` and `dda-convert` on a sample
# data directory, sets the files they make against those of the build tree's programs on a copy of
# the same directory, then removes the package and checks that nothing of it is left.
# Needs root (dpkg); CI runs it on its throwaway machine. It refuses to run when a package of the
# same name is installed already, and checks that /usr/local/bin/convert is left as it was.
# Usage: sh tests/package/package_test.sh [BUILD]   (default build/default, configured by make)
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
package=dda-convert
programs="dda-convert dda-roomgate"

fail() {
  echo "package_test: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (dpkg -i and dpkg -r)"
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (Debian: lintian)"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
  fail "$package is installed already; not touching it"
fi

other_convert=/usr/local/bin/convert
other_before=$(sha256sum "$other_convert" 2>/dev/null || echo absent)

cmake --build "$build" >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack >/dev/null)
set -- "$build"/package/${package}_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb in $build/package"
deb=$1
echo "== lintian $deb"
lintian --fail-on error "$deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/package_test.XXXXXX")
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg -r "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "== dpkg -i"
dpkg -i "$deb"
installed=yes
for program in $programs; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not installed"
  [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "the man page of $program is not installed"
  [ "$(man -w "$program")" = "/usr/share/man/man1/$program.1.gz" ] || fail "man does not find $program"
done
[ -f "/usr/share/doc/$package/copyright" ] || fail "/usr/share/doc/$package/copyright is missing"

# expect CODE COMMAND...: runs COMMAND, its console to console.log, and checks its exit code.
expect() {
  want=$1
  shift
  status=0
  "$@" >stdout.log 2>console.log || status=$?
  [ "$status" -eq "$want" ] || fail "$* ended with exit code $status, not $want"
}

"$build/tools/make_demo_data" "$work/installed" >/dev/null
"$build/tools/make_demo_data" "$work/built" >/dev/null

echo "== the installed programs in $work/installed"
cd "$work/installed"
expect 0 /usr/bin/dda-roomgate
expect 0 /usr/bin/dda-convert 2
made=$(find DDA -name '*.DDA' | wc -l)
[ "$made" -gt 0 ] || fail "dda-convert 2 made no DDA file"
expect 0 /usr/bin/dda-convert
rm -f stdout.log console.log
echo "dda-convert 2 and dda-convert made $made DDA files"

cd "$work/built"
expect 0 "$build/src/convert/program/convert" 2
expect 0 "$build/src/convert/program/convert"
rm -f stdout.log console.log
diff -r "$work/built" "$work/installed" || fail "the installed dda-convert made other files"

echo "== dpkg -r"
cd "$work"
dpkg -r "$package"
installed=no
for program in $programs; do
  [ ! -e "/usr/bin/$program" ] || fail "/usr/bin/$program is left after dpkg -r"
  [ ! -e "/usr/share/man/man1/$program.1.gz" ] || fail "the man page of $program is left"
done
[ ! -e "/usr/share/doc/$package" ] || fail "/usr/share/doc/$package is left after dpkg -r"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
  fail "dpkg still lists $package as installed"
fi

other_after=$(sha256sum "$other_convert" 2>/dev/null || echo absent)
[ "$other_before" = "$other_after" ] || fail "$other_convert changed"
echo "package_test: passed"
