#!/bin/sh
# Times `convert 2` and then `convert` on generated data directories of 20,000 and 200,000 records
# (a quarter of them keys, each a new DDA file in common mode; the rest merges in data mode), the
# console going to a file as in a batch run, and sets the figures against the floor of the disk:
# fsfloor's bare system calls for creating a small file and for merging one through a temporary
# file and a rename, measured in the same place.
# Usage: sh bench/convert_bench.sh [BUILD [WORK]]
#   BUILD: the build directory (default build/default; configured as RelWithDebInfo if absent)
#   WORK:  where the data directories go (default BUILD/convert_bench; it is emptied first)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
work=${2:-$build/convert_bench}
small=20000
large=200000

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target convert make_bench_data >/dev/null
build=$(cd "$build" && pwd)
convert=$build/src/convert/driver/convert
make_bench_data=$build/tools/make_bench_data

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cc -O2 -o "$work/fsfloor" "$root/../shared/bench/fsfloor.c"

now() { date +%s.%N; }
# Prints b - a.
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Prints the seconds s per item in microseconds.
per_item_us() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s / n * 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

keys_large=$((large / 4))
sync
floor=$("$work/fsfloor" "$work/floor" "$keys_large")
rm -rf "$work/floor"
floor_create=$(echo "$floor" | sed -n 's/.* create \([0-9.]*\) us\/file.*/\1/p')
floor_merge=$(echo "$floor" | sed -n 's/.* merge \([0-9.]*\) us\/file.*/\1/p')
echo "fsfloor: $floor"

# run RECORDS: converts a fresh directory of RECORDS records and sets total_, create_us_, merge_us_.
run() {
  records=$1
  keys=$((records / 4))
  merges=$((records - keys))
  dir=$work/data$records
  "$make_bench_data" "$dir" "$records" >/dev/null
  sync
  cd "$dir"
  t0=$(now)
  "$convert" 2 2>console_common.log
  t1=$(now)
  "$convert" 2>console_data.log
  t2=$(now)
  cd "$work"
  made=$(find "$dir/DDA" -name '*.DDA' | wc -l)
  if [ "$made" -ne "$keys" ]; then
    echo "convert made $made DDA files for $keys keys" >&2
    exit 1
  fi
  common_s=$(minus "$t0" "$t1")
  data_s=$(minus "$t1" "$t2")
  eval "total_$records=$(minus "$t0" "$t2")"
  create_us=$(per_item_us "$common_s" "$keys")
  merge_us=$(per_item_us "$data_s" "$merges")
  printf '%8d records: convert 2 %7.3f s = %7s us per new file (%sx fsfloor create)\n' \
    "$records" "$common_s" "$create_us" "$(ratio "$create_us" "$floor_create")"
  printf '%8s          convert   %7.3f s = %7s us per merge    (%sx fsfloor merge)\n' \
    "" "$data_s" "$merge_us" "$(ratio "$merge_us" "$floor_merge")"
  rm -rf "$dir"
}

run "$small"
run "$large"
eval "small_total=\$total_$small large_total=\$total_$large"
echo "time for $large records / time for $small records: $(ratio "$large_total" "$small_total")"
echo "targets: new file <= 2x fsfloor create, merge <= 1.3x fsfloor merge, time ratio <= 11"
