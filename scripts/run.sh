#!/bin/sh
# Builds everything (optimised) and lints the bundled examples with the
# front end and the plug-in. Installs missing Debian packages first.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
./scripts/deps.sh
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
OUT="$ROOT/build/release"
cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$OUT" -j "$(nproc)"
exec "$OUT/cmd/vidozud-lint/vidozud-lint" "$@" examples/
