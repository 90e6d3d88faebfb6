#!/bin/sh
# Builds the front end (optimised; nothing else: no tests, benchmarks or
# fuzz targets) and lints the bundled examples with it. Extra arguments go
# to vidozud-lint. Installs missing Debian packages first.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
./scripts/deps.sh --build-only
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
OUT="$ROOT/build/run"
cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF -DOSTREL_BUILD_FUZZ=OFF >/dev/null
cmake --build "$OUT" -j "$(nproc)" --target vidozud-lint
exec "$OUT/cmd/vidozud-lint/vidozud-lint" "$@" examples/
