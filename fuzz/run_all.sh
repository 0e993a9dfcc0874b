#!/usr/bin/env bash
# run_all.sh SECONDS: builds the fuzz targets and their seeds, runs every target for SECONDS
# seconds on the seeds (each input at most 10 s), prints the executions per target, and fails when
# any target crashes. The build directory is build/fuzz (the fuzz preset, configured when missing)
# or $FUZZ_BUILD_DIR, which must be configured with -DCONVERT_FUZZ=ON.
set -euo pipefail

if [ $# -ne 1 ] || ! [ "$1" -gt 0 ] 2>/dev/null; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=(table forms_list translation_table dda_table serial_counter merge common)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
if [ -z "${FUZZ_BUILD_DIR:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset fuzz
fi
cmake --build "$build" --target fuzz_seeds "${targets[@]/%/_fuzz}"

out=$build/fuzz
seeds=$out/seeds
work=$out/corpus
"$out/fuzz_seeds" "$seeds"

failed=()
summary=""
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  log=$work/$target.log
  status=0
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$work/$target" "$seeds/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="CRASH (exit $status, see $log)"
    failed+=("$target")
  fi
  summary+=$(printf '%-20s %12s executions  %s' "${target}_fuzz" "${runs:-?}" "$result")$'\n'
done

printf '%s' "$summary"
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashed: ${failed[*]}" >&2
  exit 1
fi
