#!/usr/bin/env bash
# Builds the static Windows (x86_64 mingw-w64) libraries the cross build of
# the launcher links, into a cache outside the source tree:
#   - OpenSSL 3, nghttp2 (the library only) and libcurl (OpenSSL backend,
#     HTTP/2 through nghttp2, zlib) from Debian's source packages, at the
#     versions pinned below;
#   - ISA-L (gzip inflate and CRC-32, the library only) from Debian's libisal
#     source package, its assembly built by nasm as win64 objects;
#   - GoogleTest/GoogleMock from the googletest package (/usr/src/googletest);
#   - zlib is Debian's libz-mingw-w64-dev, installed into the MinGW sysroot.
#
#   source scripts/mingw_deps.sh    # exports SOLVANE_MINGW_DEPS=<prefix>
#   prefix=$(scripts/mingw_deps.sh) # prints <prefix> (progress goes to stderr)
#
# then configure with
#   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSOLVANE_MINGW_DEPS=<prefix>
#
# The prefix is ${SOLVANE_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/solvane-mingw}/<key>,
# the key naming the source versions, the MinGW compiler and the recipe
# revision. Each library gets a stamp once installed; a run that finds all
# stamps only checks the packages and prints the prefix. A fresh build takes
# about five minutes on two cores, most of it curl's configure and OpenSSL.
# Installing packages and adding the deb-src entries needs root.

# Source versions. If the pinned source is no longer served, the newest one
# that is gets built instead, with a warning, under its own key.
SOLVANE_OPENSSL_SOURCE_VERSION=3.0.20-1~deb12u2
SOLVANE_NGHTTP2_SOURCE_VERSION=1.52.0-1+deb12u3
SOLVANE_CURL_SOURCE_VERSION=7.88.1-10+deb12u15
SOLVANE_ISAL_SOURCE_VERSION=2.30.0-5
SOLVANE_GTEST_PACKAGE_VERSION=1.12.1-0.2
# Bump when the build options below change, so that old caches are not reused.
SOLVANE_MINGW_DEPS_RECIPE=3

_solvane_mingw_deps_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

_solvane_mingw_deps_main() (
  set -euo pipefail
  local scripts=$_solvane_mingw_deps_scripts
  local toolchain=$scripts/../cmake/mingw-w64-x86_64.cmake
  local triple=x86_64-w64-mingw32
  local jobs
  jobs=${SOLVANE_MINGW_JOBS:-$(nproc)}

  say() { echo "mingw deps: $*" >&2; }

  # shellcheck source=ensure_packages.sh
  source "$scripts/ensure_packages.sh"
  ensure_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev \
    wine wine64 dpkg-dev googletest perl make cmake patch xz-utils util-linux nasm >&2

  local gcc_version gtest_version
  gcc_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
  gtest_version=$(dpkg-query -W -f='${Version}' googletest)
  if [[ $gtest_version != "$SOLVANE_GTEST_PACKAGE_VERSION" ]]; then
    say "warning: googletest $gtest_version is installed, not $SOLVANE_GTEST_PACKAGE_VERSION; building that one"
  fi

  local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  local root=${SOLVANE_MINGW_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/solvane-mingw}
  mkdir -p "$root"
  root=$(cd "$root" && pwd -P)

  key_for() { # openssl-version nghttp2-version curl-version isal-version
    local key="openssl-$1_nghttp2-$2_curl-$3_isal-$4_gtest-${gtest_version}_gcc-${gcc_version}_r${SOLVANE_MINGW_DEPS_RECIPE}"
    printf '%s' "${key//[!A-Za-z0-9.+_-]/_}"
  }
  complete() { # prefix
    [[ -f $1/.stamps/openssl && -f $1/.stamps/nghttp2 && -f $1/.stamps/curl ]] &&
      [[ -f $1/.stamps/isal && -f $1/lib/libisal.a && -f $1/include/isa-l/igzip_lib.h ]] &&
      [[ -f $1/.stamps/googletest && -f $1/lib/libnghttp2.a ]] &&
      [[ -f $1/lib/libssl.a && -f $1/lib/libcrypto.a && -f $1/lib/libcurl.a ]] &&
      [[ -f $1/lib/libgtest.a && -f $1/lib/libgmock.a ]]
  }

  # A pinned source that was not served last time was replaced by another
  # version; <pinned key>.resolved names the key that was built instead.
  local pinned_key prefix
  pinned_key=$(key_for "$SOLVANE_OPENSSL_SOURCE_VERSION" "$SOLVANE_NGHTTP2_SOURCE_VERSION" \
    "$SOLVANE_CURL_SOURCE_VERSION" "$SOLVANE_ISAL_SOURCE_VERSION")
  cached() {
    local p=$root/$pinned_key
    if ! complete "$p" && [[ -f $root/$pinned_key.resolved ]]; then
      p=$root/$(<"$root/$pinned_key.resolved")
    fi
    complete "$p" && echo "$p"
  }
  if cached; then
    return 0
  fi

  # One builder at a time per cache; whoever waited may find the work done.
  exec 9>"$root/.lock"
  flock 9
  if cached; then
    return 0
  fi

  local work=$root/work
  rm -rf "$work"
  mkdir -p "$work"
  say "building into $root (logs in $work)"

  # Debian's sources: deb-src entries for the suites the machine installs from.
  if ((EUID == 0)); then
    local list=/etc/apt/sources.list.d/solvane-deb-src.sources
    local wanted
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      wanted=$(sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
    else
      wanted=$(printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
        "Suites: bookworm bookworm-updates" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
        "Types: deb-src" "URIs: http://deb.debian.org/debian-security" \
        "Suites: bookworm-security" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg")
    fi
    if [[ ! -f $list || $(<"$list") != "$wanted" ]]; then
      printf '%s\n' "$wanted" >"$list"
    fi
    say "apt-get update"
    apt-get update -qq >&2
  fi

  # Downloads and unpacks (with Debian's patches) the source of package $1 at
  # version $2, or at the newest served version if $2 is not served. Sets
  # fetched_dir and fetched_version.
  local fetched_dir fetched_version
  fetch_source() {
    local package=$1 pinned=$2 dir=$work/src-$1 version candidates=()
    mkdir -p "$dir"
    mapfile -t candidates < <(apt-cache showsrc "$package" 2>/dev/null |
      awk '/^Version:/ {print $2}' | sort -u)
    if ((${#candidates[@]} == 0)); then
      say "no source package $package is known to apt: add deb-src entries (run as root once)"
      return 1
    fi
    # The pinned version, then the others newest first.
    local sorted=() v i
    for v in "${candidates[@]}"; do
      [[ $v == "$pinned" ]] && continue
      for ((i = 0; i < ${#sorted[@]}; i++)); do
        dpkg --compare-versions "$v" gt "${sorted[i]}" && break
      done
      sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
    done
    for version in "$pinned" "${sorted[@]}"; do
      rm -rf "${dir:?}"/*
      if (cd "$dir" && apt-get source -q "$package=$version") >>"$work/fetch-$package.log" 2>&1; then
        fetched_version=$version
        fetched_dir=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
        [[ -n $fetched_dir ]] || { say "apt-get source $package unpacked nothing"; return 1; }
        if [[ $version != "$pinned" ]]; then
          say "warning: $package source $pinned is not served; using $version instead"
        fi
        return 0
      fi
    done
    say "could not fetch any source of $package (see $work/fetch-$package.log)"
    return 1
  }

  fetch_source openssl "$SOLVANE_OPENSSL_SOURCE_VERSION"
  local openssl_src=$fetched_dir openssl_version=$fetched_version
  fetch_source nghttp2 "$SOLVANE_NGHTTP2_SOURCE_VERSION"
  local nghttp2_src=$fetched_dir nghttp2_version=$fetched_version
  fetch_source curl "$SOLVANE_CURL_SOURCE_VERSION"
  local curl_src=$fetched_dir curl_version=$fetched_version
  fetch_source libisal "$SOLVANE_ISAL_SOURCE_VERSION"
  local isal_src=$fetched_dir isal_version=$fetched_version

  local key
  key=$(key_for "$openssl_version" "$nghttp2_version" "$curl_version" "$isal_version")
  if [[ $key != "$pinned_key" ]]; then
    echo "$key" >"$root/$pinned_key.resolved"
  fi
  prefix=$root/$key
  if complete "$prefix"; then
    rm -rf "$work"
    echo "$prefix"
    return 0
  fi
  mkdir -p "$prefix/.stamps"

  run_logged() { # name command...
    local name=$1 log=$work/$1.log
    shift
    if ! "$@" >>"$log" 2>&1; then
      say "$name failed; last lines of $log:"
      tail -n 40 "$log" >&2
      return 1
    fi
  }

  local started
  if [[ ! -f $prefix/.stamps/openssl ]]; then
    rm -f "$prefix/.stamps/curl" # links against this OpenSSL
    say "OpenSSL $openssl_version ..."
    started=$SECONDS
    # The folders OpenSSL looks in at run time (configuration, engines,
    # provider modules) are compiled in. Left to Configure they would be
    # below the build prefix, a Unix path that Windows reads as \root\...
    # on the current drive, where any user may create folders and plant an
    # openssl.cnf or an engine DLL. They are put in an admin-only folder
    # instead, and no configuration file is read unless a program asks for
    # one (no-autoload-config; curl is built not to ask).
    local ssl_dir="C:/Program Files/Common Files/SSL"
    local ssl_dirs=("OPENSSLDIR=$ssl_dir" "ENGINESDIR=$ssl_dir/engines-3"
                    "MODULESDIR=$ssl_dir/ossl-modules")
    (cd "$openssl_src" &&
      run_logged openssl ./Configure mingw64 no-shared no-tests no-module no-autoload-config \
        --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix \
        --prefix="$prefix" --libdir=lib &&
      run_logged openssl make -j"$jobs" "${ssl_dirs[@]}" build_libs &&
      run_logged openssl make "${ssl_dirs[@]}" install_dev)
    echo "$openssl_version" >"$prefix/.stamps/openssl"
    say "OpenSSL done in $((SECONDS - started)) s"
  fi

  if [[ ! -f $prefix/.stamps/nghttp2 ]]; then
    rm -f "$prefix/.stamps/curl" # links against this nghttp2
    say "nghttp2 $nghttp2_version ..."
    started=$SECONDS
    # The library alone, static. Its configure looks for what the programs,
    # examples and tests would use; none of that is built, so the searches
    # are switched off. Its clock is GetTickCount64: with MinGW's
    # clock_gettime found as well, this version's source leaves the
    # fallback it then calls undefined.
    local unused=(Python3 OpenSSL Libev Libcares ZLIB Libngtcp2 Libngtcp2_crypto_openssl
                  Libnghttp3 Libbpf Systemd Jansson Libevent LibXml2 Jemalloc CUnit)
    local package no_search=()
    for package in "${unused[@]}"; do
      no_search+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
    done
    run_logged nghttp2 cmake -S "$nghttp2_src" -B "$work/build-nghttp2" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSOLVANE_MINGW_DEPS="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
      -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
      -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF \
      "${no_search[@]}"
    run_logged nghttp2 cmake --build "$work/build-nghttp2" -j "$jobs"
    run_logged nghttp2 cmake --install "$work/build-nghttp2"
    echo "$nghttp2_version" >"$prefix/.stamps/nghttp2"
    say "nghttp2 done in $((SECONDS - started)) s"
  fi

  if [[ ! -f $prefix/.stamps/curl ]]; then
    say "curl $curl_version ..."
    started=$SECONDS
    # Debian's tree comes with its GnuTLS and NSS flavour patches on top;
    # the OpenSSL flavour is the tree without them.
    local patch
    for patch in 99_nss.patch 90_gnutls.patch; do
      if grep -qx "$patch" "$curl_src/.pc/applied-patches" 2>/dev/null; then
        (cd "$curl_src" && run_logged curl patch -R -p1 -s -i "debian/patches/$patch")
      fi
    done
    # nghttp2.h declares the library's functions dllimport unless
    # NGHTTP2_STATICLIB is defined; this curl's build does not define it.
    run_logged curl cmake -S "$curl_src" -B "$work/build-curl" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSOLVANE_MINGW_DEPS="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
      -DPICKY_COMPILER=OFF -DCURL_ENABLE_EXPORT_TARGET=ON \
      -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF \
      -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
      -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=ON \
      -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
      -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
      -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF \
      -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_LDAP=OFF \
      -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_THREADED_RESOLVER=ON
    run_logged curl cmake --build "$work/build-curl" -j "$jobs"
    run_logged curl cmake --install "$work/build-curl"
    echo "$curl_version" >"$prefix/.stamps/curl"
    say "curl done in $((SECONDS - started)) s"
  fi

  if [[ ! -f $prefix/.stamps/isal ]]; then
    say "ISA-L $isal_version ..."
    started=$SECONDS
    # The source's own makefile for MinGW (arch=mingw), with nasm in place
    # of the yasm it names: nasm -f win64 writes the objects, and the
    # makefile's probes pick the instruction sets it knows (the library
    # chooses among them at run time by the processor it finds).
    local isal_tools=("arch=mingw" "AS=nasm" "CC=$triple-gcc-posix" "AR=$triple-ar")
    (cd "$isal_src" &&
      run_logged isal make -f Makefile.unx "${isal_tools[@]}" -j"$jobs" lib)
    mkdir -p "$prefix/lib" "$prefix/include/isa-l"
    cp "$isal_src/bin/isa-l.a" "$prefix/lib/libisal.a"
    local header
    for header in crc.h crc64.h erasure_code.h gf_vect_mul.h igzip_lib.h mem_routines.h raid.h \
      types.h; do
      cp "$isal_src/include/$header" "$prefix/include/isa-l/"
    done
    echo "$isal_version" >"$prefix/.stamps/isal"
    say "ISA-L done in $((SECONDS - started)) s"
  fi

  if [[ ! -f $prefix/.stamps/googletest ]]; then
    say "googletest $gtest_version ..."
    started=$SECONDS
    run_logged googletest cmake -S /usr/src/googletest -B "$work/build-googletest" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSOLVANE_MINGW_DEPS="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    run_logged googletest cmake --build "$work/build-googletest" -j "$jobs"
    run_logged googletest cmake --install "$work/build-googletest"
    echo "$gtest_version" >"$prefix/.stamps/googletest"
    say "googletest done in $((SECONDS - started)) s"
  fi

  complete "$prefix" || { say "the prefix $prefix is incomplete after the build"; return 1; }
  rm -rf "$work"
  echo "$prefix"
)

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  _solvane_mingw_deps_main
else
  # A child shell, so that its errexit holds whatever the caller's context.
  if SOLVANE_MINGW_DEPS=$(bash "$_solvane_mingw_deps_scripts/mingw_deps.sh"); then
    export SOLVANE_MINGW_DEPS
    echo "mingw deps: $SOLVANE_MINGW_DEPS" >&2
  else
    unset SOLVANE_MINGW_DEPS
    false
  fi
fi
