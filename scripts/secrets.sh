#!/usr/bin/env bash
# Builds a preset (default: default) and runs the secrets test: a random token sent through every
# method that carries it, in packet-tunnel and helper mode, then searched raw, in hex and in
# base64 in every process's output, command line and environment, the system log and every file
# under the system root. Fails on any hit. Every test preset runs it as well.
#
#   scripts/secrets.sh [PRESET]
#
# LUMAVEIL_SECRETS_BUILD names another build folder (default: the preset's).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
case "$preset" in
  default) build=build ;;
  clang | asan | tsan) build=build-$preset ;;
  *) echo "secrets: unknown preset $preset (default, clang, asan or tsan)" >&2; exit 2 ;;
esac
build=${LUMAVEIL_SECRETS_BUILD:-$build}

scripts/bootstrap.sh
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" --target secrets_tests

# The sanitizer presets' settings; harmless elsewhere.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" -L secrets --output-on-failure
