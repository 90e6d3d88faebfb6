# Cross-compiles for Windows on x86-64 with Debian's MinGW-w64 (the POSIX
# threads variant, so that std::thread and std::mutex work). Executables the
# build runs (tests, test discovery) run under Wine.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DOSTREL_WINDOWS_PREFIX="$(scripts/windows-deps.sh)"
#
# OSTREL_WINDOWS_PREFIX is where scripts/windows-deps.sh installed the
# static OpenSSL, RE2, utf8proc and GoogleTest for Windows (also taken from
# the environment variable of the same name). OSTREL_WINE_PREFIX (cache or
# environment; default ~/.cache/ostrel-windows/wine) is the Wine prefix the
# executables run in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OSTREL_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${OSTREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTREL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${OSTREL_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OSTREL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Try-compiles load this file again; hand them the prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTREL_WINDOWS_PREFIX OSTREL_WINE_PREFIX)
if(NOT OSTREL_WINDOWS_PREFIX AND DEFINED ENV{OSTREL_WINDOWS_PREFIX})
  set(OSTREL_WINDOWS_PREFIX "$ENV{OSTREL_WINDOWS_PREFIX}")
endif()
if(NOT OSTREL_WINE_PREFIX)
  if(DEFINED ENV{OSTREL_WINE_PREFIX})
    set(OSTREL_WINE_PREFIX "$ENV{OSTREL_WINE_PREFIX}")
  else()
    set(OSTREL_WINE_PREFIX "$ENV{HOME}/.cache/ostrel-windows/wine")
  endif()
endif()
set(OSTREL_WINDOWS_PREFIX "${OSTREL_WINDOWS_PREFIX}" CACHE PATH "Prefix of the Windows dependencies")
set(OSTREL_WINE_PREFIX "${OSTREL_WINE_PREFIX}" CACHE PATH "Wine prefix the Windows executables run in")

# Libraries and headers come only from the MinGW-w64 sysroot and the
# dependency prefix, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_MINGW_TRIPLET} ${OSTREL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${OSTREL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_ROOT_DIR "${OSTREL_WINDOWS_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Wine quietly, in its own prefix, without offering to install its
# browser and .NET add-ons.
find_program(OSTREL_WINE NAMES wine wine64)
if(OSTREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${OSTREL_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    ${OSTREL_WINE})
endif()
