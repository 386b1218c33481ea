#!/usr/bin/env bash
# Builds quernix with the POSIX fallbacks of src/platform/ in place of the Linux forms and runs
# the unit tests and the end-to-end suites that exercise them: uploads (hidden named files,
# flushes, range copies; the hidden names answered as missing ones), slow and stalled clients (no socket counts), file answers (sending
# through a buffer), listings (modification times) and descriptor exhaustion (counting by the
# lowest free descriptor). QUERNIX_FALLBACKS=1 tells the suites which promises such a build
# keeps.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/fallbacks"
e2e="$repo/tests/e2e"
start=$SECONDS
echo "== portable fallbacks: build, unit tests, the suites that exercise them"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUERNIX_PORTABLE_FALLBACKS=ON -DQUERNIX_PACKAGING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
QUERNIX_FALLBACKS=1 QUERNIX_BIN="$build/quernix" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  "$e2e"/test_upload*.py "$e2e/test_slow_readers.py" "$e2e/test_stalled_transfers.py" \
  "$e2e/test_files.py" "$e2e"/test_listing*.py "$e2e/test_hidden_upload_names.py" \
  "$e2e/test_hostile_clients.py" "$e2e/test_accepting.py"
echo "== portable fallbacks took $((SECONDS - start)) s"
