#!/bin/sh
# The demo: writes the sample data directory into BUILD/demo, runs roomgate, `convert 2` and
# `convert` there, and shows what the conversion made.
# Usage: sh tools/run_demo.sh BUILD   (the build directory, e.g. build/default)
set -eu

build=${1:?usage: run_demo.sh BUILD}
build=$(cd "$build" && pwd)
demo=$build/demo
convert=$build/src/convert/program/convert
roomgate=$build/src/roomgate/roomgate
make_demo_data=$build/tools/make_demo_data

rm -rf "$demo"
"$make_demo_data" "$demo"
cd "$demo"
echo "Sample data directory: $demo"
ls

if [ -x "$roomgate" ]; then
  echo
  echo "== roomgate"
  status=0
  "$roomgate" || status=$?
  echo "(exit code $status)"
  if [ "$status" -ne 0 ]; then
    echo "Not enough room on this disk for a conversion; the demo stops here."
    exit 0
  fi
else
  echo
  echo "== roomgate is not built ($roomgate); skipping the room check"
fi

# The console goes to a log, so that the screen clearing of a terminal keeps the demo readable.
run_convert() {
  status=0
  "$convert" "$@" 2>convert.log || status=$?
  cat convert.log
  rm -f convert.log
  echo "(exit code $status)"
  [ "$status" -eq 0 ]
}

echo
echo "== convert 2 (common mode: Common.lst, Common.tbl)"
run_convert 2
echo
echo "== convert (data mode: DATA.LST and its .TNT tables)"
run_convert

echo
echo "== DDA.LST"
# convert spells the names its own way; show the files whatever their case on disk.
for file in [Dd][Dd][Aa].[Ll][Ss][Tt]; do tr -d '\r' <"$file"; done
echo "== SL.CNT"
for file in [Ss][Ll].[Cc][Nn][Tt]; do cat "$file"; done
echo
echo
for file in DDA/*.DDA; do
  echo "== $file"
  # Memo line breaks are stored as the codes 20 and 19; show them as <20><19>.
  sed 's/\x14/<20>/g; s/\x13/<19>/g; s/\r$//' "$file"
done
