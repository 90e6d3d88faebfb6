#!/bin/sh
# Installs the Debian packages the build and the tests need (with
# --build-only, only those the executables' build needs). Idempotent:
# only missing packages are installed, and nothing is downloaded at build
# time. Beyond the compilers and libraries: clang with its sanitizer and
# fuzzer runtimes (the libFuzzer build), chromium (the HTML report's browser
# test), neovim (the language server's editor test) and python3 (the
# progress-line test's pseudo-terminal, and scripts/release.sh's archives).
#
# apt waits up to ten minutes for another apt run that holds its lock, and
# a failed package-list update is tried again.
set -eu
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
APT_LOCK="-o DPkg::Lock::Timeout=600"

updated=0
apt_update() {
  [ "$updated" = 0 ] || return 0
  tries=0
  until $SUDO apt-get $APT_LOCK update -qq; do
    tries=$((tries + 1))
    if [ "$tries" -ge 3 ]; then
      echo "apt-get update failed $tries times" >&2
      return 1
    fi
    echo "apt-get update failed; trying again in $((tries * 10)) s" >&2
    sleep $((tries * 10))
  done
  updated=1
}

# install_missing PACKAGE...: installs those not installed yet.
install_missing() {
  missing=""
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $p"
    fi
  done
  [ -n "$missing" ] || return 0
  echo "installing:$missing" >&2
  apt_update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get $APT_LOCK install -y -qq --no-install-recommends $missing >/dev/null
}

# What building the executables needs; with --build-only, nothing more.
install_missing g++ cmake ninja-build ccache pkg-config \
  libssl-dev libre2-dev libutf8proc-dev nlohmann-json3-dev
if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi
install_missing clang libgtest-dev libgmock-dev libbenchmark-dev python3 chromium neovim

# The sanitizer and fuzzer runtimes of the clang just installed, whatever
# its version.
CLANG_MAJOR=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
if [ -z "$CLANG_MAJOR" ]; then
  echo "cannot tell the version of clang" >&2
  exit 1
fi
install_missing "libclang-rt-$CLANG_MAJOR-dev"

# The SARIF validator the tests run, from npm, into a cache outside the
# checkout (npm does not run its install step here: the run bit is set by
# hand). Skipped, with a note, where npm cannot be had: the SARIF tests then
# skip, except under scripts/test.sh, where they fail.
NPM_CACHE=${OSTREL_NPM_CACHE:-${HOME:-/tmp}/.cache/ostrel-npm}
VALIDATOR="$NPM_CACHE/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool"
if [ ! -x "$VALIDATOR" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    install_missing nodejs npm || true
  fi
  if command -v npm >/dev/null 2>&1; then
    mkdir -p "$NPM_CACHE"
    npm install --prefix "$NPM_CACHE" --no-audit --no-fund --ignore-scripts --silent \
      @microsoft/sarif-multitool@5.7.0 >&2 || echo "could not install the SARIF validator" >&2
    if [ -f "$VALIDATOR" ]; then chmod +x "$VALIDATOR"; fi
  else
    echo "npm is not available: the SARIF validation tests will be skipped (scripts/test.sh fails them)" >&2
  fi
fi
