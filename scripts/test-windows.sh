#!/bin/sh
# The Windows x86-64 cross build and its whole suite under Wine, then the
# Windows plug-in started by the Linux vidozud-lint through Wine on the
# examples. Dependencies and the Wine prefix are cached in
# ~/.cache/ostrel-windows. Expects the Linux release build of
# ./scripts/test.sh in the same build root.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
./scripts/deps.sh

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
JOBS=${JOBS:-$(nproc)}
OUT=${OSTREL_BUILD_ROOT:-$ROOT/build/ci}

# Each step's start, with the processor time used so far (user and system,
# of this script and then of the programs it ran): on an idle machine with
# N cores a step takes about its processor time over N.
step() {
  printf '\n== %s (%s)\n' "$1" "$(date +%H:%M:%S)"
  times
}

step "windows: dependencies (cached outside the checkout)"
WINDOWS_PREFIX=$(./scripts/windows-deps.sh)
WINE_PREFIX=${OSTREL_WINE_PREFIX:-$HOME/.cache/ostrel-windows/wine}
step "windows: cross build"
# A build directory configured against another dependency prefix keeps that
# prefix's libraries in its cache: it is configured afresh.
if [ -f "$OUT/windows/CMakeCache.txt" ] &&
  ! grep -qx "OSTREL_WINDOWS_PREFIX:PATH=$WINDOWS_PREFIX" "$OUT/windows/CMakeCache.txt"; then
  rm -f "$OUT/windows/CMakeCache.txt"
fi
cmake --no-warn-unused-cli -S . -B "$OUT/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DOSTREL_WINDOWS_PREFIX="$WINDOWS_PREFIX" \
  -DOSTREL_WINE_PREFIX="$WINE_PREFIX" -DOSTREL_BUILD_BENCH=OFF -DOSTREL_BUILD_FUZZ=OFF >/dev/null
cmake --build "$OUT/windows" -j "$JOBS"
step "windows: tests under Wine"
# One Wine server for all the test processes, ended a minute after the last
# (starting one costs seconds). One that already runs (status 2) is used.
# The prefix's own services start with the first program (tens of seconds
# on a busy machine): a trivial program starts them here, so that no test
# pays for them inside its time limits and keep-alive deadlines.
WINEPREFIX="$WINE_PREFIX" WINEDEBUG=-all wineserver -p60 || [ $? = 2 ]
WINEPREFIX="$WINE_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine cmd /c exit 0 >/dev/null 2>&1 ||
  echo "windows: note: the Wine prefix did not start a trivial program" >&2
# Starting a Windows program under Wine on a busy machine can take seconds:
# the front end's start-up limit for the plug-in (10 s) is raised for the
# runs whose tests do not set it themselves.
rc=0
VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS=60000 \
  ctest --test-dir "$OUT/windows" -j "$JOBS" --output-on-failure --timeout 600 || rc=$?
# ctest shows no output of skipped tests: their reasons, from its log.
printf '\n-- skipped under Wine, with the reasons:\n'
awk '/^\[ RUN      \]/ { name = $4; msg = ""; next }
     /^\[  SKIPPED \] .*\(/ { if (name != "") printf "%s: %s", name, msg; name = ""; next }
     /^\[       OK \]|^\[  FAILED  \]/ { name = ""; next }
     name != "" && !/: Skipped$/ { msg = msg $0 "\n" }' "$OUT/windows/Testing/Temporary/LastTest.log"
[ "$rc" = 0 ] || exit "$rc"
step "windows plug-in started by the Linux vidozud-lint through Wine"
cmake -S . -B "$OUT/release" \
  -DOSTREL_OTHER_PLUGIN="$OUT/windows/cmd/ostrel-ruleset-vidozud/ostrel-ruleset-vidozud.exe" \
  -DOSTREL_OTHER_PLUGIN_LAUNCHER="env WINEPREFIX=$WINE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine" \
  >/dev/null
ctest --test-dir "$OUT/release" -R '^examples_same_report_through_launcher$' --output-on-failure --timeout 300

step "windows: all passed"
