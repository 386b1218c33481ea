#!/usr/bin/env bash
# Installs the Debian packages that building (and, with --test, testing) needs.
# Quiet and quick when everything is there already.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libboost1.81-dev libssl-dev zlib1g-dev libicu-dev
          libnghttp2-dev media-types help2man)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pytest python3-requests
             openssl curl procps clang libclang-rt-14-dev chromium chromium-driver python3-selenium
             testssl.sh strace dpkg-dev lintian man-db file bash-completion iproute2 nginx-light
             haproxy debootstrap libc++-dev libc++abi-dev googletest python3-h2 nghttp2-client)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}; run this as root to install them." >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
