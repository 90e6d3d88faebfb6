#!/bin/sh
# Runs the whole test suite: an optimised build, a Debug build under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency suites under
# ThreadSanitizer (sanitizer builds carry line tables only: -g1), a Clang build with warnings as errors (lock annotations
# included), a short run of every fuzz target on its seed corpus, then the
# Windows x86-64 cross build and its suite under Wine (scripts/test-windows.sh).
# OSTREL_SKIP_WINDOWS=1 leaves the Windows step out (local runs only; CI runs
# it). Installs missing Debian packages first.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
./scripts/deps.sh

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
# The SARIF tests fail, rather than skip, when the validator deps.sh installs
# is missing.
export OSTREL_REQUIRE_SARIF_VALIDATOR=1
JOBS=${JOBS:-$(nproc)}
OUT=${OSTREL_BUILD_ROOT:-$ROOT/build/ci}

# Each step's start, with the processor time used so far (user and system,
# of this script and then of the programs it ran): on an idle machine with
# N cores a step takes about its processor time over N.
step() {
  printf '\n== %s (%s)\n' "$1" "$(date +%H:%M:%S)"
  times
}

step "release build"
cmake -S . -B "$OUT/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$OUT/release" -j "$JOBS"
step "release tests"
ctest --test-dir "$OUT/release" -j "$JOBS" --output-on-failure --timeout 300

step "address+undefined sanitizer build"
cmake -S . -B "$OUT/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DOSTREL_SANITIZE=address -DOSTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$OUT/asan" -j "$JOBS"
step "address+undefined sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$OUT/asan" -j "$JOBS" --output-on-failure --timeout 600

step "thread sanitizer build (concurrency suites)"
cmake -S . -B "$OUT/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DOSTREL_SANITIZE=thread -DOSTREL_BUILD_BENCH=OFF -DOSTREL_BUILD_FUZZ=OFF >/dev/null
cmake --build "$OUT/tsan" -j "$JOBS" --target concurrency_tests
step "thread sanitizer tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$OUT/tsan" -j "$JOBS" -L concurrency --output-on-failure --timeout 600 --no-tests=ignore

# The Clang build also checks the lock annotations (-Wthread-safety) and
# treats every warning in our own code as an error.
step "Clang build with warnings as errors; fuzz targets (libFuzzer, short runs on the seed corpora)"
CC=clang CXX=clang++ cmake -S . -B "$OUT/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOSTREL_WERROR=ON -DOSTREL_LIBFUZZER=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$OUT/fuzz" -j "$JOBS"
FUZZ_SECONDS=${FUZZ_SECONDS:-15}
export FUZZ_SECONDS
# One target per core at a time; a failing target shows the end of its log.
# Each line: the target, its seed corpus, then its own libFuzzer options
# (dictionary, longest input).
grep -v '^[[:space:]]*$' "$OUT/fuzz/fuzz_targets.txt" | xargs -P "$JOBS" -L 1 sh -c '
  target=$1 corpus=${2:-}
  shift $(( $# < 2 ? $# : 2 ))
  name=$(basename "$target")
  work=$(mktemp -d)
  if [ -n "$corpus" ] && [ -d "$corpus" ]; then cp -r "$corpus"/. "$work"/; fi
  echo "-- $name (${FUZZ_SECONDS}s)"
  if ! "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
      "$@" "$work" >"$work.log" 2>&1; then
    echo "-- $name failed:"; tail -40 "$work.log"; rm -rf "$work" "$work.log"; exit 255
  fi
  rm -rf "$work" "$work.log"' sh

if [ "${OSTREL_SKIP_WINDOWS:-0}" = 1 ]; then
  step "windows step skipped (OSTREL_SKIP_WINDOWS=1)"
else
  OSTREL_BUILD_ROOT="$OUT" JOBS="$JOBS" ./scripts/test-windows.sh
fi

step "all passed"
