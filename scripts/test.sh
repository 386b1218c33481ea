#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests and the end-to-end and
# browser suites against the real binary, first in an optimised build, then again with
# AddressSanitizer and UndefinedBehaviorSanitizer; the Debian package is built from the optimised
# build and tested on its own, behind real proxies and (as root) installed on a fresh Debian 12;
# a build with clang and libc++ runs the unit tests, and a build with the POSIX fallbacks of
# src/platform/ runs the unit tests and the suites that exercise them.
# The tests of refusals by file permissions, which root is never given, run in each suite a
# second time as an unprivileged user.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/setup.sh" --test
jobs=$(nproc)

echo "== layers: which module includes which"
/usr/bin/python3 "$repo/scripts/check_layers.py"
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$repo/tests/scripts"

run_suite() {  # run_suite NAME BUILD_DIR [cmake options...]
  local name=$1 build=$2
  shift 2
  echo "== $name: build"
  cmake -S "$repo" -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== $name: unit tests"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
  echo "== $name: end-to-end and browser tests"
  QUERNIX_BIN="$build/quernix" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    "$repo/tests/e2e" "$repo/tests/browser"
  echo "== $name: refusals by file permissions, as an unprivileged user"
  "$repo/scripts/unprivileged.sh" "$build"
}

# The micro-benchmarks are built here (not run) so that they keep compiling.
# The Debian package needs this build's manual page and install rules: packaging is required.
run_suite release "$repo/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUERNIX_MICROBENCH=ON \
  -DQUERNIX_PACKAGING=ON

# The POSIX fallbacks of src/platform/, built and tested on Linux.
"$repo/scripts/fallbacks.sh"

echo "== packaging: Debian package, its files, deployment behind proxies, fresh install"
packaging_start=$SECONDS
rm -f "$repo"/build/test/quernix_*.deb
(cd "$repo/build/test" && cpack -G DEB)
QUERNIX_BUILD="$repo/build/test" QUERNIX_DEB=$(echo "$repo"/build/test/quernix_*.deb) \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$repo/tests/packaging"
echo "== packaging took $((SECONDS - packaging_start)) s"

# The nearest stand-in here for Apple's toolchain; GoogleTest is built from its sources for it.
echo "== clang with libc++: build, unit tests"
libcxx_start=$SECONDS
CC=clang CXX=clang++ cmake -S "$repo" -B "$repo/build/libcxx" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DQUERNIX_PACKAGING=OFF >/dev/null
cmake --build "$repo/build/libcxx" -j "$jobs"
ctest --test-dir "$repo/build/libcxx" --output-on-failure -j "$jobs"
echo "== clang with libc++ took $((SECONDS - libcxx_start)) s"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite sanitizers "$repo/build/asan" -DCMAKE_BUILD_TYPE=Debug \
  -DQUERNIX_SANITIZE=address,undefined

echo "== thread sanitizer: concurrent mixed load"
"$repo/scripts/tsan.sh"

echo "== fuzz targets: bounded smoke run"
"$repo/scripts/fuzz.sh"
