#!/bin/sh
# Installs the Debian packages the build and the tests need. Idempotent: only
# missing packages are installed, and nothing is downloaded at build time.
set -eu
PKGS="g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev \
  libssl-dev libre2-dev libutf8proc-dev nlohmann-json3-dev libmsgpack-cxx-dev \
  libgtest-dev libgmock-dev libbenchmark-dev python3"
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
