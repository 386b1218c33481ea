#!/usr/bin/env bash
# Benchmarks quernix beside nginx, lighttpd, caddy, h2o and python3 -m http.server on
# 127.0.0.1: installs what is missing (as root), builds a Release quernix, then runs
# bench/bench.py, which prints one table per scenario and writes bench/results/*.json.
#
#   bench/run.sh                 # W=3, then W=8 worker threads/processes per server
#   bench/run.sh --workers 8     # one W only; see bench/bench.py --help for the rest
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The load generators, the peers (each optional), the tools the driver calls and the browser
# of the page-load scenario (optional: its rows say n/a without it).
required=(wrk nghttp2-client curl socat openssl python3 util-linux)
peers=(nginx-light lighttpd lighttpd-mod-openssl caddy h2o)
browser=(chromium chromium-driver python3-selenium)

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}

missing=()
for p in "${required[@]}" "${peers[@]}" "${browser[@]}"; do installed "$p" || missing+=("$p"); done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}; run this as root to install them." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Keep the packages' own services from starting on install: only the benchmark starts
  # servers, on ports of its own choosing.
  policy=/usr/sbin/policy-rc.d made_policy=""
  if [[ ! -e $policy ]]; then
    made_policy=1
    trap 'rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
  fi
  apt-get update -qq >/dev/null
  for p in "${missing[@]}"; do
    if ! apt-get install -y -qq --no-install-recommends "$p" >/dev/null 2>&1; then
      echo "note: package $p could not be installed" >&2
    fi
  done
  if [[ -n $made_policy ]]; then
    rm -f "$policy"
    trap - EXIT
  fi
fi
for p in "${required[@]}"; do
  installed "$p" || { echo "required package $p is missing" >&2; exit 1; }
done

"$repo/scripts/setup.sh"
cmake -S "$repo" -B "$repo/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build/release" --target quernix >/dev/null

exec /usr/bin/python3 "$repo/bench/bench.py" --quernix "$repo/build/release/quernix" "$@"
