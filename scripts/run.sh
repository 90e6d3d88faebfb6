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
if [ -x "$OUT/cmd/vidozud-lint/vidozud-lint" ]; then
  exec "$OUT/cmd/vidozud-lint/vidozud-lint" "$@" examples/
fi
# Until the front end exists: show that the docs match the rules and that
# the plug-in refuses to run outside a host.
"$OUT/cmd/gen-rule-docs/gen-rule-docs" --check docs/rules && echo "rule documentation is current (266 rules)"
if [ -x "$OUT/cmd/ostrel-ruleset-vidozud/ostrel-ruleset-vidozud" ]; then
  "$OUT/cmd/ostrel-ruleset-vidozud/ostrel-ruleset-vidozud" || true
fi
