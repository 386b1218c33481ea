#!/usr/bin/env bash
# Builds quernix with ThreadSanitizer and runs a mixed concurrent load against it, over HTTP
# and HTTPS. Fails on any wrong answer and on any ThreadSanitizer report.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/tsan"
echo "== thread sanitizer: build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUERNIX_SANITIZE=thread \
  -DQUERNIX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quernix
echo "== thread sanitizer: mixed load"
/usr/bin/python3 "$repo/tests/stress/mixed_load.py" --binary "$build/quernix" \
  --clients 48 --rounds 150 --tls
