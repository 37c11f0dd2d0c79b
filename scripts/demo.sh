#!/usr/bin/env bash
# The demonstration grows with the Linux runtime; until the host itself runs on Linux it runs the
# logic's test suite as the closest thing to a demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: the Linux runtime of the host is not built yet; running the logic tests instead"
ctest --preset default
