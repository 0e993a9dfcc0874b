#!/bin/sh
# The Windows programs against the Linux ones: roomgate, `convert 2` and `convert` run under wine
# and natively on copies of the same data directories (the demo's, and a generated one with
# merges), and everything they leave must be the same: the files, byte for byte, the console and
# standard output (the Windows lines ended by CR LF, the text the same) and the exit codes.
# Usage: sh tools/compare_windows_run.sh LINUX_BUILD WINDOWS_BUILD BENCH_BUILD
#        (e.g. build/default build/mingw build/bench; the bench build has the data writer)
set -eu

usage="usage: compare_windows_run.sh LINUX_BUILD WINDOWS_BUILD BENCH_BUILD"
linux=$(cd "${1:?$usage}" && pwd)
windows=$(cd "${2:?$usage}" && pwd)
bench=$(cd "${3:?$usage}" && pwd)
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# on SIDE PROGRAM ARGS...: runs the program of that side, natively or under wine.
on() {
  side=$1
  shift
  if [ "$side" = linux ]; then
    "$@"
  else
    WINEDEBUG=-all WINEPREFIX="$windows/wineprefix" "$wine" "$@"
  fi
}

# run SIDE NAME PROGRAM ARGS...: runs in $work/SIDE/data, keeping what it wrote in $work/SIDE.
run() {
  side=$1 name=$2
  shift 2
  status=0
  (cd "$work/$side/data" && on "$side" "$@" >"$work/$side/$name.out" 2>"$work/$side/$name.err") ||
    status=$?
  echo "$status" >"$work/$side/$name.status"
}

# compare LABEL: runs both sides on copies of $work/data.
compare() {
  for side in linux windows; do
    mkdir -p "$work/$side"
    cp -R "$work/data" "$work/$side/data"
  done
  run linux roomgate "$linux/src/roomgate/roomgate"
  run linux common "$linux/src/convert/program/convert" 2
  run linux data "$linux/src/convert/program/convert"
  run windows roomgate "$windows/src/roomgate/roomgate.exe"
  run windows common "$windows/src/convert/program/convert.exe" 2
  run windows data "$windows/src/convert/program/convert.exe"
  # The console and standard output end their lines with CR LF on Windows when redirected: the
  # text is the same once the line ends are.
  for file in "$work"/windows/*.out "$work"/windows/*.err; do
    if [ "$(tr -cd '\n' <"$file" | wc -c)" -ne "$(grep -c "$(printf '\r')\$" "$file")" ]; then
      echo "$1: $(basename "$file") has a line without CR LF under Windows" >&2
      exit 1
    fi
  done
  for file in "$work"/linux/*.out "$work"/linux/*.err "$work"/windows/*.out "$work"/windows/*.err; do
    sed 's/\r$//' "$file" >"$file.lf" && mv "$file.lf" "$file"
  done
  if ! diff -r "$work/linux" "$work/windows"; then
    echo "$1: the Windows programs differ from the Linux ones" >&2
    exit 1
  fi
  codes=$(cat "$work/linux/roomgate.status" "$work/linux/common.status" "$work/linux/data.status")
  echo "$1: the same files, console, output and exit codes" \
    "($(find "$work/linux/data" -type f | wc -l) files; exit codes" $codes")"
  rm -rf "$work/linux" "$work/windows" "$work/data"
}

"$linux/tools/make_demo_data" "$work/data"
compare demo
"$bench/bench/make_bench_data" "$work/data" 2000 3 >/dev/null
compare "2000 records, every key merged three times"
