#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, AddressSanitizer and UBSan), replays
# the regression inputs, then runs each target for SECONDS (default 60). Fails when any target
# crashes, leaks, trips a sanitizer or breaks one of its properties; the input that did it is
# left in build-fuzz/fuzz/crashes/<target>/ (copy it to fuzz/regressions/<target>/ once fixed).
#
#   scripts/fuzz.sh [SECONDS]
#
# LUMAVEIL_FUZZ_BUILD names another build folder; the corpus each run grows stays in
# <build>/fuzz/corpus/<target>/ and seeds the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${LUMAVEIL_FUZZ_BUILD:-build-fuzz}
targets=(codec_value method_call reply_envelope frame_reader vpn_arguments)

scripts/bootstrap.sh
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target lumaveil_fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${targets[@]}"; do
  binary=$build/fuzz/fuzz_$target
  seeds=$build/fuzz/seeds/$target
  regressions=fuzz/regressions/$target
  corpus=$build/fuzz/corpus/$target
  crashes=$build/fuzz/crashes/$target
  mkdir -p "$corpus" "$crashes"

  echo "=== $target: replaying the regression inputs and seeds"
  if ! "$binary" -runs=0 "$regressions" "$seeds" >"$build/fuzz/replay-$target.log" 2>&1; then
    tail -n 30 "$build/fuzz/replay-$target.log"
    failed+=("$target (replay)")
    continue
  fi

  echo "=== $target: fuzzing for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$seeds" "$regressions" \
      >"$build/fuzz/fuzz-$target.log" 2>&1; then
    tail -n 40 "$build/fuzz/fuzz-$target.log"
    failed+=("$target")
    continue
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' \
    "$build/fuzz/fuzz-$target.log" | sed 's/^/    /'
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/fuzz/crashes/)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no crash"
