#!/bin/sh
# Builds the release archives:
#
#   dist/ostrel-ruleset-vidozud_linux_amd64.zip
#   dist/ostrel-ruleset-vidozud_windows_amd64.zip
#   dist/checksums.txt   (SHA-256, as sha256sum writes it)
#
# Each archive holds the plug-in, vidozud-lint, the README, a VERSION file and
# the licence notices of the libraries linked into the executables. Both
# builds link their libraries statically; the script refuses to pack an
# executable that needs more than the system's own libraries (the C library
# on Linux, system DLLs on Windows). The version comes from
# src/project/project.h, as the executables' --version does.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
OUT=${OSTREL_BUILD_ROOT:-$ROOT/build}
DIST=$ROOT/dist
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

say() { printf 'release: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

./scripts/deps.sh
PREFIX=$(./scripts/windows-deps.sh)
VERSION=$(sed -n 's/.*kVersion\[\] = "\([^"]*\)".*/\1/p' src/project/project.h)
[ -n "$VERSION" ] || die "no version in src/project/project.h"
TARGETS="ostrel-ruleset-vidozud vidozud-lint"
NO_EXTRAS="-DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF -DOSTREL_BUILD_FUZZ=OFF"

# Position-independent, like the default build: the plug-in reads files it
# cannot trust, and a randomised executable is one more layer against a
# fault in that. OSTREL_PIE=OFF would start it ~3 ms sooner.
say "building $VERSION for Linux (static libraries)"
cmake -S . -B "$OUT/release-linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_STATIC_DEPS=ON \
  $NO_EXTRAS >/dev/null
cmake --build "$OUT/release-linux" -j "$JOBS" --target $TARGETS

say "building $VERSION for Windows x86-64"
cmake -S . -B "$OUT/release-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DOSTREL_WINDOWS_PREFIX="$PREFIX" \
  $NO_EXTRAS >/dev/null
cmake --build "$OUT/release-windows" -j "$JOBS" --target $TARGETS

# check_linux FILE: only the C library's own objects are loaded.
check_linux() {
  extra=$(ldd "$1" | awk '{print $1}' |
    grep -v -E '^(linux-vdso\.so|/lib64/ld-linux-x86-64\.so|libc\.so|libm\.so|libpthread\.so|libdl\.so|librt\.so)' || true)
  [ -z "$extra" ] || die "$1 needs libraries beyond the C library: $(echo $extra)"
}
# check_windows FILE: only system DLLs are imported.
check_windows() {
  extra=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -v -E '^(kernel32|ntdll|ws2_32|advapi32|crypt32|bcrypt|user32|shell32|gdi32|ole32|psapi|secur32|iphlpapi|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' || true)
  [ -z "$extra" ] || die "$1 imports DLLs that Windows does not ship: $(echo $extra)"
}

# notices DIR NAME=FILE...: licence notices, one file each.
notices() {
  dir=$1/NOTICES
  shift
  mkdir -p "$dir"
  for n in "$@"; do
    [ -f "${n#*=}" ] || die "no licence file ${n#*=}"
    cp "${n#*=}" "$dir/${n%%=*}"
  done
}

STAGE=$OUT/release-stage
rm -rf "$STAGE" "$DIST"
mkdir -p "$STAGE/linux" "$STAGE/windows" "$DIST"
DOC=/usr/share/doc

for t in $TARGETS; do
  check_linux "$OUT/release-linux/cmd/$t/$t"
  cp "$OUT/release-linux/cmd/$t/$t" "$STAGE/linux/"
  strip "$STAGE/linux/$t"
  check_windows "$OUT/release-windows/cmd/$t/$t.exe"
  cp "$OUT/release-windows/cmd/$t/$t.exe" "$STAGE/windows/"
  x86_64-w64-mingw32-strip "$STAGE/windows/$t.exe"
done
notices "$STAGE/linux" \
  openssl.txt=$DOC/libssl3/copyright re2.txt=$DOC/libre2-9/copyright \
  utf8proc.txt=$DOC/libutf8proc2/copyright libstdc++-libgcc.txt=$DOC/libstdc++6/copyright \
  nlohmann-json.txt=$DOC/nlohmann-json3-dev/copyright
L=$PREFIX/share/licenses
notices "$STAGE/windows" \
  openssl.txt=$L/openssl/copyright openssl-LICENSE.txt=$L/openssl/LICENSE.txt \
  re2.txt=$L/re2/copyright utf8proc.txt=$L/utf8proc/copyright \
  libstdc++-libgcc.txt=$DOC/gcc-mingw-w64-x86-64-posix-runtime/copyright \
  mingw-w64-runtime-winpthread.txt=$DOC/mingw-w64-x86-64-dev/copyright \
  nlohmann-json.txt=$DOC/nlohmann-json3-dev/copyright

for os in linux windows; do
  cp README.md "$STAGE/$os/"
  echo "$VERSION" >"$STAGE/$os/VERSION"
  # Executables keep their mode bits, so that unzip on Linux can run them.
  python3 - "$STAGE/$os" "$DIST/ostrel-ruleset-vidozud_${os}_amd64.zip" <<'EOF'
import os, sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
    for base, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(base, f)
            info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, src))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as fh:
                z.writestr(info, fh.read())
EOF
done
(cd "$DIST" && sha256sum ostrel-ruleset-vidozud_linux_amd64.zip ostrel-ruleset-vidozud_windows_amd64.zip >checksums.txt)
rm -rf "$STAGE"
say "version $VERSION:"
(cd "$DIST" && ls -l *.zip && cat checksums.txt) >&2
