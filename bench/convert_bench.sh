#!/bin/sh
# Times `convert 2` and then `convert` on generated data directories, the console going to a file
# as in a batch run, and sets the figures against the floor of the disk: fsfloor's bare system
# calls for creating a small file and for merging one through a temporary file and a rename, run
# just before each conversion with as many files as it has keys, so that both meet the disk in
# the same state.
#
# Runs (RECORDS records, MERGES_PER_KEY merges per key in data mode):
#   100,000 / 1: every key merged once into the file `convert 2` has just written, as fsfloor
#                merges each file once, moments after writing it: the like-for-like merge figure.
#                Run three times, since a shared disk's figures move from minute to minute; the
#                median ratios are given.
#    20,000 / 3 and 200,000 / 3 (50,000 keys): the time ratio of the two sizes, also run three
#                times with the median given. Here the second and third merges of a key replace a
#                file that the first merge wrote, and a file replaced that way has had its blocks
#                allocated (ext4 allocates them at a rename over an existing file), so replacing
#                it again frees them: a cost of the disk that fsfloor's single merge never meets.
#                For these runs the floor is also given for the same rounds: merge_floor,
#                fsfloor's system calls merging every file three times over. The floor's own
#                time ratio for the same work shows how much of the ratio is the disk's.
# Usage: sh bench/convert_bench.sh [BUILD [WORK]]
#   BUILD: a build with the benchmarks (default build/bench; configured as the bench preset's
#          Release build if absent)
#   WORK:  where the data directories go (default BUILD/convert_bench; it is emptied first)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
work=${2:-$build/convert_bench}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCONVERT_BUILD_BENCHMARKS=ON \
    -DCONVERT_BUILD_TESTS=OFF
fi
cmake --build "$build" --target convert make_bench_data merge_floor >/dev/null
build=$(cd "$build" && pwd)
convert=$build/src/convert/driver/convert
make_bench_data=$build/bench/make_bench_data
merge_floor=$build/bench/merge_floor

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
# Prints the figure after WORD ("create" or "merge") in an fsfloor line.
floor_figure() { echo "$1" | sed -n "s/.* $2 \([0-9.]*\) us\/file.*/\1/p"; }

# run RECORDS MERGES_PER_KEY: converts a fresh directory and sets total_RECORDS (seconds),
# floor_RECORDS (the seconds the floor figures give for the same files and merges), create_ratio
# and merge_ratio.
run() {
  records=$1
  rounds=$2
  keys=$((records / (rounds + 1)))
  merges=$((keys * rounds))
  dir=$work/data$records
  "$make_bench_data" "$dir" "$records" "$rounds" >/dev/null

  sync
  floor=$("$work/fsfloor" "$work/floor" "$keys")
  floor_create=$(floor_figure "$floor" create)
  floor_merge=$(floor_figure "$floor" merge)
  rm -rf "$work/floor"
  rounds_floor=$floor_merge
  if [ "$rounds" -gt 1 ]; then
    sync
    rounds_line=$("$merge_floor" "$work/floor" "$keys" "$rounds")
    rounds_floor=$(floor_figure "$rounds_line" merge)
    rm -rf "$work/floor"
  fi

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
  eval "floor_$records=$(awk -v k="$keys" -v c="$floor_create" -v m="$merges" -v f="$rounds_floor" \
    'BEGIN { printf "%.3f", (k * c + m * f) / 1e6 }')"
  create_us=$(per_item_us "$common_s" "$keys")
  merge_us=$(per_item_us "$data_s" "$merges")
  echo "$records records, $keys keys, $rounds merge(s) per key; fsfloor: $floor"
  if [ "$rounds" -gt 1 ]; then echo "  merge_floor: $rounds_line"; fi
  create_ratio=$(ratio "$create_us" "$floor_create")
  merge_ratio=$(ratio "$merge_us" "$floor_merge")
  printf '  convert 2 %7.3f s = %7s us per new file (%sx fsfloor create)\n' \
    "$common_s" "$create_us" "$create_ratio"
  printf '  convert   %7.3f s = %7s us per merge    (%sx fsfloor merge' \
    "$data_s" "$merge_us" "$merge_ratio"
  if [ "$rounds" -gt 1 ]; then
    printf '; %sx the floor of the same rounds, %s us' "$(ratio "$merge_us" "$rounds_floor")" \
      "$rounds_floor"
  fi
  echo ")"
  rm -rf "$dir"
}

# Prints the median of three numbers.
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

creates=""
merges_once=""
for _ in 1 2 3; do
  run 100000 1
  creates="$creates $create_ratio"
  merges_once="$merges_once $merge_ratio"
done
# shellcheck disable=SC2086  # the lists are meant to split
echo "median of the three: new file $(median $creates)x fsfloor create," \
  "merge $(median $merges_once)x fsfloor merge"
times=""
floor_times=""
for _ in 1 2 3; do
  run 20000 3
  run 200000 3
  time_ratio=$(ratio "$total_200000" "$total_20000")
  floor_ratio=$(ratio "$floor_200000" "$floor_20000")
  times="$times $time_ratio"
  floor_times="$floor_times $floor_ratio"
  echo "time for 200000 records / time for 20000 records: $time_ratio" \
    "($total_200000 s / $total_20000 s; the floor's own figures for the same work give" \
    "$floor_ratio: $floor_200000 s / $floor_20000 s)"
done
# shellcheck disable=SC2086  # the lists are meant to split
echo "median of the three: time ratio $(median $times), the floor's own $(median $floor_times)"
echo "targets: new file <= 2x fsfloor create, merge <= 1.3x fsfloor merge, time ratio <= 11"
