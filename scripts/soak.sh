#!/usr/bin/env bash
# Builds the asan preset and runs the soak test: 10,000 broken frames of every class over 32
# connections, interleaved with valid calls, against a host built with AddressSanitizer and
# UBSan. Fails on a lost or wrong answer, a host that went down, descriptors or resident memory
# that did not come back, or any sanitizer report. `ctest --preset asan` runs it as well.
#
#   scripts/soak.sh
#
# LUMAVEIL_SOAK_BUILD names another build folder (default: build-asan/, the asan preset's).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LUMAVEIL_SOAK_BUILD:-build-asan}

scripts/bootstrap.sh
cmake --preset asan -B "$build" >/dev/null
cmake --build "$build" --target soak_tests

# The asan test preset's settings.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -L soak --output-on-failure --verbose
