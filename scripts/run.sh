#!/usr/bin/env bash
# Installs what is missing, builds a Release binary and runs quernix with the given
# arguments in the caller's working directory.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/setup.sh"
cmake -S "$repo" -B "$repo/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUERNIX_TESTS=OFF >/dev/null
cmake --build "$repo/build/release" --target quernix >/dev/null
exec "$repo/build/release/quernix" "$@"
