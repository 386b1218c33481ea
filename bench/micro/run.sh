#!/usr/bin/env bash
# Builds and runs the micro-benchmarks of the pieces that profiles point at: path resolution,
# range parsing, the multipart parser and listing generation. Arguments go to the benchmark
# binary (e.g. --benchmark_filter=Multipart). Installs libbenchmark-dev when it is missing.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$repo/scripts/setup.sh"
status=$(dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null || true)
if [[ $status != "install ok installed" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "libbenchmark-dev is missing; run this as root to install it." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends libbenchmark-dev >/dev/null
fi
cmake -S "$repo" -B "$repo/build/micro" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUERNIX_TESTS=OFF \
  -DQUERNIX_MICROBENCH=ON >/dev/null
cmake --build "$repo/build/micro" --target quernix_micro >/dev/null
exec "$repo/build/micro/bench/micro/quernix_micro" "$@"
