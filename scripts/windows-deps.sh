#!/bin/sh
# Prepares the Windows x86-64 cross build: installs MinGW-w64 and Wine from
# Debian, and cross-builds static OpenSSL, RE2, utf8proc and GoogleTest from
# Debian's own source packages, of the versions the Linux build uses, into a
# prefix outside the checkout:
#
#   ${OSTREL_WINDOWS_PREFIX:-~/.cache/ostrel-windows/<hash of the versions>}
#
# A prefix that is complete for the same versions is reused as it is, so a
# second run does nothing. Progress goes to standard error; the prefix is the
# one line written to standard output:
#
#   prefix=$(scripts/windows-deps.sh)
#
# Source packages come through apt from the machine's own apt sources, read
# as deb-src, with package lists kept in the cache (the system's apt state is
# not touched). nlohmann-json is header-only: the prefix links to the
# installed headers. Also creates the Wine prefix
# (${OSTREL_WINE_PREFIX:-~/.cache/ostrel-windows/wine}) once.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-2}
CACHE=${OSTREL_WINDOWS_CACHE:-$HOME/.cache/ostrel-windows}
TRIPLET=x86_64-w64-mingw32
# Bump when the way the libraries are built changes.
RECIPE=2

BUILT=""
say() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
APT_LOCK="-o DPkg::Lock::Timeout=600"

# --- Debian packages ----------------------------------------------------------
"$ROOT/scripts/deps.sh"
PKGS="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine wine64 dpkg-dev make perl python3 python3-six unicode-data"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  say "installing:$missing"
  $SUDO apt-get $APT_LOCK update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get $APT_LOCK install -y -qq --no-install-recommends \
    $missing >/dev/null
fi

# --- What to build --------------------------------------------------------------
# Source package and version behind each library of the Linux build.
src_of() { dpkg-query -W -f='${source:Package} ${source:Version}' "$1"; }
set -- $(src_of libssl-dev); OPENSSL_V=$2
set -- $(src_of libre2-dev); RE2_V=$2
set -- $(src_of libutf8proc-dev); UTF8PROC_V=$2
set -- $(src_of libgtest-dev); GTEST_V=$2
CC_V=$($TRIPLET-gcc-posix -dumpfullversion)
RT_V=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)

# --- The private apt state for source packages ----------------------------------
APTDIR=$CACHE/apt
apt_src() {  # apt-get or apt-cache, then its arguments
  tool=$1
  shift
  "$tool" -q -o Dir::Etc::SourceList="$APTDIR/sources.list" \
    -o Dir::Etc::SourceParts="$APTDIR/sources.list.d" \
    -o Dir::State::Lists="$APTDIR/lists" -o Dir::Cache="$APTDIR/cache" \
    -o APT::Sandbox::User="$(id -un)" "$@"
}
# The machine's apt sources, as deb-src.
write_sources() {
  mkdir -p "$APTDIR/sources.list.d" "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial"
  : >"$APTDIR/sources.list.tmp"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb\(-src\)\{0,1\}[[:space:]]/deb-src /p' "$f" >>"$APTDIR/sources.list.tmp"
  done
  sort -u "$APTDIR/sources.list.tmp" >"$APTDIR/sources.list"
  rm -f "$APTDIR/sources.list.tmp" "$APTDIR"/sources.list.d/*
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$APTDIR/sources.list.d/$(basename "$f")"
  done
}
trap 'rm -f "$APTDIR/updated.$$"' EXIT
apt_update() {
  [ ! -f "$APTDIR/updated.$$" ] || return 0
  write_sources
  say "reading the source package lists"
  apt_src apt-get update -qq >&2
  touch "$APTDIR/updated.$$"
}
published() {  # the versions of source package $1 apt offers
  apt_src apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'
}

# Installed versions (the Linux build's) and the cross tools decide the prefix.
KEY="recipe=$RECIPE gcc=$CC_V mingw-w64=$RT_V openssl=$OPENSSL_V re2=$RE2_V utf8proc=$UTF8PROC_V googletest=$GTEST_V"
PREFIX=${OSTREL_WINDOWS_PREFIX:-$CACHE/$(printf '%s\n' "$KEY" | sha256sum | cut -c1-16)}

# --- Wine prefix ----------------------------------------------------------------
WINEPREFIX=${OSTREL_WINE_PREFIX:-$CACHE/wine}
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || wine64 wineboot --init >/dev/null 2>&1 || die "wineboot failed"
  wineserver --wait || true
  BUILT="$BUILT wine-prefix"
fi

if [ -f "$PREFIX/.complete" ] && [ "$(cat "$PREFIX/.complete")" = "$KEY" ]; then
  say "up to date: $PREFIX ($(tr '\n' ' ' <"$PREFIX/VERSIONS"))"
  echo "$PREFIX"
  exit 0
fi

# --- Building ---------------------------------------------------------------------
say "building into $PREFIX for $KEY"
mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$PREFIX/share/licenses"
WORK=$CACHE/work
mkdir -p "$WORK"
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

# newest_first: the versions on standard input, newest first.
newest_first() {
  sorted=""
  while read -r v; do
    [ -n "$v" ] || continue
    rest=$sorted
    sorted=""
    placed=no
    for w in $rest; do
      if [ $placed = no ] && dpkg --compare-versions "$v" gt "$w"; then
        sorted="$sorted $v"
        placed=yes
      fi
      sorted="$sorted $w"
    done
    [ $placed = yes ] || sorted="$sorted $v"
  done
  echo $sorted
}

# fetch PACKAGE VERSION: unpacks the patched Debian source of PACKAGE in
# $WORK, and sets SRC to its directory and VER to its version: VERSION when
# its source can be downloaded, else the newest published version whose
# source can (a mirror may no longer carry an older installed version).
fetch() {
  published "$1" | grep -qxF "$2" || apt_update
  for v in $2 $(published "$1" | grep -vxF "$2" | newest_first); do
    SRC=$WORK/$1-$v
    VER=$v
    [ ! -f "$SRC.unpacked" ] || return 0
    rm -rf "$SRC" "$WORK/dl-$1"
    mkdir -p "$WORK/dl-$1"
    say "fetching the source of $1 $v"
    if (cd "$WORK/dl-$1" && apt_src apt-get source -qq --only-source "$1=$v" >&2); then
      unpacked=$(find "$WORK/dl-$1" -mindepth 1 -maxdepth 1 -type d | head -1)
      [ -n "$unpacked" ] || die "no source tree for $1 $v"
      mv "$unpacked" "$SRC"
      rm -rf "$WORK/dl-$1"
      touch "$SRC.unpacked"
      [ "$v" = "$2" ] || say "note: the source of $1 $2 cannot be downloaded; building $1 $v"
      return 0
    fi
  done
  die "no source of $1 could be downloaded"
}

# Each library is stamped when installed, so an interrupted run resumes;
# the stamp holds the version built.
stamp() { echo "$PREFIX/.built-$1"; }
done_lib() {  # NAME: records the library's version ($VER) and removes its sources
  echo "$VER" >"$(stamp "$1")"
  rm -rf "$SRC" "$SRC.unpacked"
  BUILT="$BUILT $1-$VER"
}

cmake_lib() {  # NAME [cmake options...]: builds and installs $SRC
  name=$1
  shift
  rm -rf "$WORK/build-$name"
  {
    cmake -S "$SRC" -B "$WORK/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DOSTREL_WINDOWS_PREFIX="$PREFIX" \
      -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" &&
      cmake --build "$WORK/build-$name" -j "$JOBS" &&
      cmake --install "$WORK/build-$name"
  } >"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log" >&2; die "$name did not build"; }
  rm -rf "$WORK/build-$name"
}

# licence NAME FILE...: the library's licence texts, for the release archives.
licence() {
  dest=$PREFIX/share/licenses/$1
  shift
  mkdir -p "$dest"
  cp "$@" "$dest/"
}

# What the executables never use: old protocols, ciphers and digests, and the
# certificate-service and transparency formats. TLS 1.2/1.3 with ECDHE, ECDSA
# keys, AES-GCM, ChaCha20-Poly1305 and the SHA-2 family stay. A quarter fewer
# sources to compile, and a smaller executable.
OPENSSL_UNUSED="no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-comp no-ocsp no-cms no-ts no-ct no-cmp \
  no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-md4 no-rmd160 no-whirlpool no-seed no-camellia no-aria no-bf \
  no-cast no-sm2 no-sm3 no-sm4 no-gost no-siphash no-scrypt no-srtp no-nextprotoneg no-ec2m no-async \
  no-ui-console no-des no-dsa no-dh no-sock"

if [ ! -f "$(stamp openssl)" ]; then
  fetch openssl "$OPENSSL_V"
  say "building OpenSSL $VER (libraries only)"
  (
    cd "$SRC"
    [ ! -f Makefile ] || make clean >/dev/null 2>&1 || true
    CC=$TRIPLET-gcc-posix AR=$TRIPLET-ar RANLIB=$TRIPLET-ranlib RC=$TRIPLET-windres \
      ./Configure mingw64 no-shared no-module no-engine no-legacy no-tests $OPENSSL_UNUSED \
      --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl"
    make -j "$JOBS" build_libs
    make install_dev
  ) >"$WORK/openssl.log" 2>&1 || { tail -40 "$WORK/openssl.log" >&2; die "OpenSSL did not build"; }
  licence openssl "$SRC/LICENSE.txt" "$SRC/debian/copyright"
  done_lib openssl
fi

if [ ! -f "$(stamp re2)" ]; then
  fetch re2 "$RE2_V"
  say "building RE2 $VER"
  # Debian's source leaves out the generated Unicode tables; Debian's build
  # makes them from the system's Unicode data, and so does this one.
  (
    cd "$SRC"
    perl re2/make_perl_groups.pl >re2/perl_groups.cc
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  ) || die "cannot generate RE2's Unicode tables"
  cmake_lib re2 -DRE2_BUILD_TESTING=OFF
  cat >"$PREFIX/lib/pkgconfig/re2.pc" <<EOF
prefix=$PREFIX
Name: re2
Description: RE2 (static, Windows x86-64)
Version: ${VER%%+*}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lre2
EOF
  licence re2 "$SRC/LICENSE" "$SRC/debian/copyright"
  done_lib re2
fi

if [ ! -f "$(stamp utf8proc)" ]; then
  fetch utf8proc "$UTF8PROC_V"
  say "building utf8proc $VER"
  cmake_lib utf8proc -DUTF8PROC_ENABLE_TESTING=OFF
  lib=$(cd "$PREFIX/lib" && ls libutf8proc*.a | head -1)
  lib=${lib#lib}
  cat >"$PREFIX/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$PREFIX
Name: libutf8proc
Description: utf8proc (static, Windows x86-64)
Version: ${VER%%-*}
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
Libs: -L\${prefix}/lib -l${lib%.a}
EOF
  licence utf8proc "$SRC/LICENSE.md" "$SRC/debian/copyright"
  done_lib utf8proc
fi

if [ ! -f "$(stamp googletest)" ]; then
  fetch googletest "$GTEST_V"
  say "building GoogleTest $VER"
  cmake_lib googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  licence googletest "$SRC/LICENSE" "$SRC/debian/copyright"
  done_lib googletest
fi

# Header-only libraries: the installed headers and CMake package files.
ln -sfn /usr/include/nlohmann "$PREFIX/include/nlohmann"
mkdir -p "$PREFIX/share/cmake/nlohmann_json"
cp /usr/share/cmake/nlohmann_json/*.cmake "$PREFIX/share/cmake/nlohmann_json/"

for lib in openssl re2 utf8proc googletest; do
  echo "$lib $(cat "$(stamp $lib)")"
done >"$PREFIX/VERSIONS"
printf '%s\n' "$KEY" >"$PREFIX/.complete"
rm -rf "$WORK"
say "built:${BUILT:- nothing new} in $PREFIX"
echo "$PREFIX"
