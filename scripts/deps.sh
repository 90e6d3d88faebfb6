#!/bin/sh
# Installs the Debian packages the build and the tests need (chromium: the
# HTML report's browser test). Idempotent: only missing packages are
# installed, and nothing is downloaded at build time.
set -eu
PKGS="g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev \
  libssl-dev libre2-dev libutf8proc-dev nlohmann-json3-dev libmsgpack-cxx-dev \
  libgtest-dev libgmock-dev libbenchmark-dev python3 chromium"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "installing:$missing" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The SARIF validator the tests run, from npm, into a cache outside the
# checkout (npm does not run its install step here: the run bit is set by
# hand). Skipped, with a note, where npm cannot be had.
NPM_CACHE=${OSTREL_NPM_CACHE:-${HOME:-/tmp}/.cache/ostrel-npm}
VALIDATOR="$NPM_CACHE/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool"
if [ ! -x "$VALIDATOR" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null || true
  fi
  if command -v npm >/dev/null 2>&1; then
    mkdir -p "$NPM_CACHE"
    npm install --prefix "$NPM_CACHE" --no-audit --no-fund --ignore-scripts --silent \
      @microsoft/sarif-multitool@5.7.0 >&2 || echo "could not install the SARIF validator" >&2
    [ -f "$VALIDATOR" ] && chmod +x "$VALIDATOR"
  else
    echo "npm is not available: the SARIF validation test will be skipped" >&2
  fi
fi
