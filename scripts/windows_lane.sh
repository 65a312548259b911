#!/usr/bin/env bash
# The Windows lane: cross-builds the libraries and the test programs for
# 64-bit Windows with mingw-w64 and runs the test suites under Wine through
# CTest. The Windows test programs are the clients; nginx, the fault server,
# openssl and gzip are this machine's Linux programs, which they reach
# through tests/support/host_broker.py (a CTest fixture starts and stops it).
# Runs under its own Xvfb with openbox (the launcher's window). As root it
# installs what is missing; the static Windows libraries are built once into
# a cache (scripts/mingw_deps.sh, about five minutes on two cores the first
# time).
#
#   scripts/windows_lane.sh [BUILD_DIR [CTEST_ARGS...]]   default: build-win
#
# CTEST_ARGS pick tests, e.g. `-R desktop_win` (default: every test).
# Exits non-zero if the build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win}
jobs=$(nproc)

# shellcheck source=ensure_packages.sh
source scripts/ensure_packages.sh
# The host build of the Linux renderer (for the screenshot comparison) needs
# what the Linux build needs.
ensure_packages cmake make nginx-light openssl python3 gzip coreutils ca-certificates tinyproxy \
  xvfb openbox x11-utils qt6-base-dev fonts-wine build-essential pkg-config \
  libcurl4-openssl-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev googletest libisal-dev \
  nsis osslsigncode
# shellcheck source=mingw_deps.sh
source scripts/mingw_deps.sh # the cross compiler, wine and the Windows libraries

mkdir -p "$build"
# shellcheck source=wine_prefix.sh
source scripts/wine_prefix.sh "$build/wineprefix"
# Solvane.exe needs a display for its window: Xvfb with openbox, started
# before anything of Wine so that Wine's desktop uses it.
unset WAYLAND_DISPLAY
# shellcheck source=private_display.sh
source scripts/private_display.sh
start_private_display "$build"
# The test programs are listed through wine while they are built; a kept-up
# wineserver saves each wine start about three seconds. One still up from an
# earlier run serves as well (wineserver -p then refuses to start another).
wine_prefix_keep_server || true
broker_state=$build/tests/host-broker/state
holder_pid=
finish() {
  # A test run cut short leaves the broker to its fixture's cleanup; end it
  # here by its pid, then the desktop holder by its pid, then every wine
  # process of the prefix.
  python3 tests/support/host_broker.py stop "$broker_state" >/dev/null 2>&1 || true
  if [[ -n $holder_pid ]]; then kill "$holder_pid" 2>/dev/null || true; fi
  wine_prefix_stop_server
  stop_private_display
}
trap finish EXIT

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Solvane.exe and setup.exe are signed as a release build signs them, with a
# throwaway identity made here (tests/installer checks the signatures).
signing=$build/signing
installer/throwaway_signing_cert.sh "$signing"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DSOLVANE_MINGW_DEPS="$SOLVANE_MINGW_DEPS" -DSOLVANE_BUILD_UI=ON "${launcher[@]}" \
  -DSOLVANE_SIGN_CERT="$signing/signer.pem" -DSOLVANE_SIGN_KEY="$signing/signer.key" \
  -DSOLVANE_SIGN_PASSWORD_FILE="$signing/password.txt" >/dev/null
cmake --build "$build" -j "$jobs"

# Wine's desktop process, started by the holder with its output on /dev/null,
# so that no test's output pipe stays open behind it (see
# tests/support/programs/desktop_holder_win.cpp).
wine "$build/tests/solvane-desktop-holder.exe" </dev/null >/dev/null 2>&1 &
holder_pid=$!

cd "$build"
# The small-screen test starts Solvane.exe on a 1024 x 768 Wine virtual
# desktop; from then on Wine reports that screen size to every program of the
# session, so that test runs last, once every other test has run.
small=OnASmallScreen
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 -E "$small" "${@:2}" || status=$?
listed=$(ctest -N "${@:2}")
if grep -q "$small" <<<"$listed"; then
  ctest --output-on-failure --timeout 300 -R "$small" || status=$?
fi
exit $status
