#!/usr/bin/env bash
# Sets up everything the build and the tests need, then runs every check:
# format and layering checks, the whole test suite in a normal and an
# ASan+UBSan build, the X lane, a brief run of every fuzz target, and the
# Windows lane: the suites cross-built with mingw-w64 and run under Wine
# (scripts/windows_lane.sh; its static Windows libraries are built once into
# a cache, a few minutes the first time).
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev zlib1g-dev
          libgtest-dev libgmock-dev googletest qt6-base-dev fonts-wine
          nginx-light openssl python3 ca-certificates util-linux procps clang-format libisal-dev
          strace inotify-tools nsis osslsigncode tinyproxy)
source scripts/ensure_packages.sh
ensure_packages "${packages[@]}"

jobs=$(nproc)
status=0
step() { echo; echo "== $* =="; }

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
}

step "Format check"
scripts/check_format.sh || status=1
step "Layering check"
python3 scripts/check_layers.py . || status=1

step "Normal build"
run_suite build
step "X lane (Xvfb, openbox, trayer)"
scripts/x_lane.sh build || status=1

step "Sanitizer build (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan -DSOLVANE_SANITIZE=ON

step "Fuzzing, 20 s per target"
scripts/run_fuzz.sh 20 || status=1

step "Windows lane (mingw-w64, Wine)"
scripts/windows_lane.sh build-win || status=1

exit $status
