#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each one for a bounded time on a copy of its seed corpus in fuzz/corpus/, so a run never
# writes into the repository. Fails when a target crashes or breaks one of its properties.
#
#   FUZZ_SECONDS  seconds per target (default 20)
#   FUZZ_JOBS     targets run at the same time (default: the number of cores)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/fuzz"
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}

if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: FUZZ_SECONDS must be a positive whole number of seconds, not '$seconds'" >&2
  exit 2
fi
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: FUZZ_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
for tool in clang-14 clang++-14; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz: $tool is missing; install the packages clang-14 and libclang-rt-14-dev" >&2
    exit 2
  fi
done

echo "== fuzz: build"
CC=clang-14 CXX=clang++-14 cmake -S "$repo" -B "$build" -G Ninja -DQUERNIX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUERNIX_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target quernix_fuzz -j "$(nproc)"

targets=()
for binary in "$build"/fuzz/fuzz_*; do
  [[ -f "$binary" && -x "$binary" ]] || continue
  target=$(basename "$binary")
  if [[ ! -d "$repo/fuzz/corpus/$target" ]]; then
    echo "fuzz: $target has no seed corpus in fuzz/corpus/$target" >&2
    exit 1
  fi
  targets+=("$target")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no target was built in $build/fuzz" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Inputs that make a target fail are kept here, outside the temporary directory.
crashes="$build/crashes"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

fuzz_one() {  # fuzz_one TARGET: runs it, leaving its log and status in $work
  local target=$1
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$repo/fuzz/corpus/$target"/* "$work/$target/corpus/"
  local status=0
  (cd "$work/$target" && "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" corpus/ \
    >log 2>&1) || status=$?
  echo "$status" >"$work/$target/status"
}

echo "== fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  dir="$work/$target"
  status=$(cat "$dir/status" 2>/dev/null || echo "unknown")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  if [[ "$status" == 0 ]]; then
    echo "fuzz $target: ok, ${runs:-?} runs, corpus $(ls "$dir/corpus" | wc -l) inputs"
    continue
  fi
  failed+=("$target")
  echo "fuzz $target: FAILED (exit status $status); the end of its log:" >&2
  tail -n 40 "$dir/log" >&2
  mkdir -p "$crashes"
  for artifact in "$dir"/artifacts/*; do
    [[ -f "$artifact" ]] || continue
    kept="$crashes/$target-$(basename "$artifact")"
    cp "$artifact" "$kept"
    echo "fuzz $target: failing input kept as $kept; reproduce with: $build/fuzz/$target $kept" >&2
  done
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds} s without a failure"
