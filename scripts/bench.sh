#!/usr/bin/env bash
# Builds the benchmarks in the default preset and prints every figure: the machine, the codec,
# the channel round trip through the host against a raw Unix-socket ping-pong (Google Benchmark,
# then the distribution of whole round trips from lumaveil-roundtrip), and the idle host.
# See docs/benchmarks.md.
#
#   scripts/bench.sh
#
# LUMAVEIL_BENCH_BUILD names another build folder (default: build/, the default preset's).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LUMAVEIL_BENCH_BUILD:-build}

scripts/bootstrap.sh
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target lumaveil_bench lumaveil-roundtrip lumaveil-pending-calls bundles

cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
last_cpu=${cpus##*,}

echo
echo "=== machine"
echo "processors: $(nproc)"
echo "cpu:        $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "memory:     $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "kernel:     $(uname -r)"
echo "load:       $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "=== lumaveil_bench"
"$build/bench/lumaveil_bench"

echo
echo "=== lumaveil-roundtrip: whole round trips against a host in a temporary system root"
root=$(mktemp -d /tmp/lumaveil-bench.XXXXXX)
"$build/bundles/helper/Lumaveil.app/Contents/MacOS/lumaveil-host" --system-root "$root/system" \
  >"$root/host.out" 2>"$root/host.err" &
host=$!
# The helper daemon that the host's quit-time stop starts outlives the host; it goes with the root.
trap 'kill "$host" 2>/dev/null; wait "$host" 2>/dev/null; pkill -KILL -f -- "--system-root $root/" 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do
  grep -qs "serving channels on" "$root/host.err" && break
  sleep 0.1
done
if ! grep -qs "serving channels on" "$root/host.err"; then
  echo "bench: the host did not start:" >&2
  cat "$root/host.err" >&2
  exit 1
fi
socket=$root/system/var/run/lumaveil-host.sock

echo "--- one processor (client, host and ping-pong server on CPU $last_cpu)"
taskset -a -p -c "$last_cpu" "$host" >/dev/null
taskset -c "$last_cpu" "$build/bench/lumaveil-roundtrip" --socket "$socket" --baseline
echo "--- any processor"
taskset -a -p -c "$cpus" "$host" >/dev/null
"$build/bench/lumaveil-roundtrip" --socket "$socket" --baseline

echo
echo "=== 10,000 settings calls pending against an extension that never answers"
"$build/tests/soak/lumaveil-pending-calls" || echo "bench: a pending-calls target was missed"
