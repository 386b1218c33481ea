#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, then the end-to-end
# suite against the real binary.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/setup.sh" --test

build="$repo/build/test"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

echo "== unit tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

echo "== end-to-end tests"
QUERNIX_BIN="$build/quernix" /usr/bin/python3 -m pytest -q "$repo/tests/e2e"
