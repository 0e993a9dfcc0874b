#!/bin/sh
# Times reading every record of a 1,000,000-record table of 150-byte records: our table reader
# (table_read_bench, the records into the line store) against Debian's pgdbf turning the same
# table into text (its output to /dev/null). Prints both times, records per second and the ratio.
#
#   sh bench/pgdbf_compare.sh [BUILD_DIR]     (default: build/bench, configured when missing)
set -eu

root=$(CDPATH='' cd -- "$(dirname -- "$0")/.." && pwd)
build=${1:-$root/build/bench}
bench=$build/bench/table_read_bench
runs=3
records=1000000

if ! command -v pgdbf >/dev/null 2>&1; then
  echo "Installing pgdbf ..."
  if ! apt-get install -y pgdbf >/dev/null 2>&1; then
    apt-get update >/dev/null
    apt-get install -y pgdbf >/dev/null
  fi
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCONVERT_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target table_read_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
table=$work/BENCH.DBF
"$bench" --write-only="$table"

# Best of $runs, in milliseconds.
pgdbf_ms=
i=0
while [ "$i" -lt "$runs" ]; do
  start=$(date +%s%N)
  pgdbf "$table" >/dev/null
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$pgdbf_ms" ] || [ "$ms" -lt "$pgdbf_ms" ]; then pgdbf_ms=$ms; fi
  i=$((i + 1))
done

ours_ms=$("$bench" --table="$table" --benchmark_repetitions="$runs" --benchmark_format=csv \
            2>/dev/null |
          awk -F, '$1 == "\"BM_ReadTable/real_time\"" { if (best == "" || $3 < best) best = $3 }
                   END { printf "%.0f", best }')

awk -v p="$pgdbf_ms" -v o="$ours_ms" -v n="$records" 'BEGIN {
  printf "table: %d records of 150 bytes\n", n
  printf "pgdbf:            %6d ms  %5.2f M records/s\n", p, n / p / 1000
  printf "table_read_bench: %6d ms  %5.2f M records/s\n", o, n / o / 1000
  printf "ratio (pgdbf time / our time): %.2f\n", p / o
}'
