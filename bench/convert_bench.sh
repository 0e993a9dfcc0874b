#!/bin/sh
# Times the whole conversion, `convert 2` and then `convert`, on generated data directories (the
# console going to a file as in a batch run), and sets it against replayfloor, run on the same
# disk right after it: the bare system calls of the run's own DDA file work replayed from its
# progress lines ("replay": a create per new file, a read, a temporary file and a rename per merge,
# as a run that writes every change through makes them) and the limit of the job ("write-once":
# every final DDA file written once, and the DDA table and the serial counter once each).
#
# Then job_floor (bench/job_floor.c), on the same disk too: the least file work of a job that keeps
# convert's promises, every DDA file written once and then replaced once, whole and atomically,
# with convert's durable swap ("job floor": write-once + swap).
#
# Two shapes of data directory (bench/make_bench_data): "merge", today's lighter workload (one
# record per key in common mode, 50,000 keys at 200,000 records, every key merged three times in
# data mode), and "installation", shaped like a real installation (four forms each read in both
# modes, memo-heavy, every DDA file changed by data mode). Three rounds, each converting 20,000
# and 200,000 records of both shapes; the medians of the three are given, per shape, for
#   - our time for 200,000 records over replayfloor's write-once figure for the same files,
#   - our time for 200,000 records over the job floor, and
#   - our time for 200,000 records over our time for 20,000 records.
# Then one run of 1,000,000 records of each shape, and its time over the median for 200,000; the
# peak memory (largest resident set of the two runs, as /usr/bin/time -v gives it) is shown for
# every size. Set CONVERT_BENCH_SHAPES to one shape's name to time that shape alone.
# Usage: sh bench/convert_bench.sh [BUILD [WORK]]
#   BUILD: a build with the benchmarks (default build/bench; configured as the bench preset's
#          Release build if absent)
#   WORK:  where the data directories go (default BUILD/convert_bench; it is emptied first)
# Set CONVERT_WRITE_BACK_BYTES=0 to time the run that writes every change through, and
# CONVERT_BENCH_PROGRAM to the path of another convert to time it on the same data (an earlier
# build, say).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
work=${2:-$build/convert_bench}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCONVERT_BUILD_BENCHMARKS=ON \
    -DCONVERT_BUILD_TESTS=OFF
fi
cmake --build "$build" --target convert make_bench_data >/dev/null
build=$(cd "$build" && pwd)
convert=${CONVERT_BENCH_PROGRAM:-$build/src/convert/program/convert}
make_bench_data=$build/bench/make_bench_data
shared=$root/../shared/bench
if [ ! -x /usr/bin/time ]; then
  echo "convert_bench: /usr/bin/time is missing (apt-get install -y time)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
replayfloor=$build/replayfloor
cc -O2 -o "$replayfloor" "$shared/replayfloor.c"
job_floor=$build/job_floor
cc -O2 -pthread -o "$job_floor" "$root/bench/job_floor.c"

now() { date +%s.%N; }
# Prints b - a.
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Prints the peak resident set in MiB that /usr/bin/time -v wrote into file $1.
peak_mib() { sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\).*/\1/p' "$1" |
  awk '{ printf "%.1f", $1 / 1024 }'; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
# Prints the figure before " ms" that follows WORD in a replayfloor line.
floor_ms() { echo "$1" | sed -n "s/.*$2 \([0-9.]*\) ms.*/\1/p"; }

# run SHAPE RECORDS: converts a fresh directory of that shape; sets ours_RECORDS (seconds),
# once_RECORDS and job_RECORDS (the floors' seconds) and prints a line of figures.
run() {
  shape=$1
  records=$2
  dir=$work/data$records
  if [ "$shape" = installation ]; then
    "$make_bench_data" --installation "$dir" "$records" >/dev/null
  else
    "$make_bench_data" "$dir" "$records" 3 >/dev/null
  fi
  sync
  cd "$dir"
  t0=$(now)
  /usr/bin/time -v -o "$work/time_common" "$convert" 2 2>"$work/console_common.log"
  t1=$(now)
  /usr/bin/time -v -o "$work/time_data" "$convert" 2>"$work/console_data.log"
  t2=$(now)
  cd "$work"
  peak=$(larger "$(peak_mib "$work/time_common")" "$(peak_mib "$work/time_data")")
  python3 "$shared/opslog.py" "$work/console_common.log" "$work/console_data.log" "$dir" \
    >"$work/ops"
  rm -rf "$work/scratch"
  mkdir "$work/scratch"
  sync
  floor=$("$replayfloor" "$work/ops" "$dir" "$work/scratch")
  rm -rf "$work/scratch"
  mkdir "$work/scratch"
  sync
  job=$("$job_floor" "$dir" "$work/scratch")
  rm -rf "$work/scratch" "$dir"
  job_s=$(echo "$job" | sed -n 's/.*write-once + swap \([0-9]*\) ms.*/\1/p' |
    awk '{ printf "%.3f", $1 / 1000 }')
  once=$(awk -v ms="$(floor_ms "$floor" write-once)" 'BEGIN { printf "%.3f", ms / 1000 }')
  replay=$(awk -v ms="$(floor_ms "$floor" replay)" 'BEGIN { printf "%.3f", ms / 1000 }')
  ours=$(minus "$t0" "$t2")
  eval "ours_$records=$ours"
  eval "once_$records=$once"
  eval "job_$records=$job_s"
  printf '%-12s %8d records: convert 2 %6.3f s, convert %6.3f s, whole run %6.3f s, peak %s MiB;' \
    "$shape" "$records" "$(minus "$t0" "$t1")" "$(minus "$t1" "$t2")" "$ours" "$peak"
  printf ' replayfloor: replay %s s, write-once %s s: %sx write-once, %sx replay;' \
    "$replay" "$once" "$(ratio "$ours" "$once")" "$(ratio "$ours" "$replay")"
  printf ' job floor %s s: %sx\n' "$job_s" "$(ratio "$ours" "$job_s")"
  echo "    job_floor: $job"
}

# Prints the median of three numbers.
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

shapes=${CONVERT_BENCH_SHAPES:-merge installation}
for shape in $shapes; do
  eval "over_once_$shape=''; over_job_$shape=''; over_small_$shape=''; whole_$shape=''"
done
for round in 1 2 3; do
  echo "round $round"
  for shape in $shapes; do
    run "$shape" 20000
    run "$shape" 200000
    eval "over_once_$shape=\"\$over_once_$shape $(ratio "$ours_200000" "$once_200000")\""
    eval "over_job_$shape=\"\$over_job_$shape $(ratio "$ours_200000" "$job_200000")\""
    eval "over_small_$shape=\"\$over_small_$shape $(ratio "$ours_200000" "$ours_20000")\""
    eval "whole_$shape=\"\$whole_$shape $ours_200000\""
  done
done
for shape in $shapes; do
  run "$shape" 1000000
  eval "large_$shape=$ours_1000000"
done
for shape in $shapes; do
  eval "once_list=\$over_once_$shape; job_list=\$over_job_$shape; small_list=\$over_small_$shape"
  eval "whole_list=\$whole_$shape; large=\$large_$shape"
  # shellcheck disable=SC2086  # the lists are meant to split
  middle=$(median $whole_list)
  # shellcheck disable=SC2086
  echo "$shape, median of three: 200000 records in $middle s," \
    "$(median $once_list)x replayfloor's write-once, $(median $job_list)x the job floor;" \
    "200000 records take $(median $small_list)x the time of 20000;" \
    "1000000 records take $(ratio "$large" "$middle")x the time of 200000"
done
