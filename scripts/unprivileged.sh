#!/usr/bin/env bash
# unprivileged.sh BUILD_DIR: runs the tests of refusals by file permissions (unit suites named
# *Unprivileged, end-to-end tests marked unprivileged) where permissions bind, so that they
# execute rather than skip. As root, they run as nobody on copies of the binaries and the test
# files in a fresh directory that user can read (the checkout may be under a root-only
# directory); as anyone else, they run as that user on the same copies. QUERNIX_UNPRIVILEGED
# makes them fail rather than skip should permissions still not bind.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)

work=$(mktemp -d /tmp/quernix-unprivileged.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tests" "$work/home" "$work/tmp"
cp "$build/quernix" "$work/bin/"
cp "$repo/tests/pytest.ini" "$work/tests/"
cp -r "$repo/tests/e2e" "$work/tests/"
rm -rf "$work/tests/e2e/__pycache__"

# Only the unit test executables that hold such suites are copied.
unit_filter='*Unprivileged.*'
unit_tests=()
for test in "$build"/tests/unit/*_tests; do
  listed=$("$test" --gtest_list_tests --gtest_filter="$unit_filter")
  if grep -q '^  ' <<<"$listed"; then
    cp "$test" "$work/bin/"
    unit_tests+=("$work/bin/$(basename "$test")")
  fi
done
if [ ${#unit_tests[@]} -eq 0 ]; then
  echo "no unit test suite named $unit_filter" >&2
  exit 1
fi

chmod -R a+rX "$work"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$work/home" "$work/tmp"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# A clean environment: nothing of the caller's but the sanitizers' options.
run() {
  "${as_user[@]}" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" TMPDIR="$work/tmp" \
    QUERNIX_UNPRIVILEGED=1 QUERNIX_BIN="$work/bin/quernix" PYTHONDONTWRITEBYTECODE=1 \
    ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    "$@"
}

echo "-- as $(run id -un) (uid $(run id -u)), in $work"
for test in "${unit_tests[@]}"; do
  run "$test" --gtest_filter="$unit_filter" --gtest_brief=1
done
# pytest fails when the marker selects nothing.
(cd "$work/tests" && run /usr/bin/python3 -m pytest -q -p no:cacheprovider -m unprivileged e2e)
