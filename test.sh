#!/usr/bin/env bash
# Sets up everything the build and the tests need, then builds and runs the
# whole test suite twice: a normal build and an ASan+UBSan build.
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev zlib1g-dev
          libgtest-dev libgmock-dev googletest qt6-base-dev fonts-wine
          nginx-light openssl python3 ca-certificates util-linux procps)
source scripts/ensure_packages.sh
ensure_packages "${packages[@]}"

jobs=$(nproc)
status=0
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
}

echo "== Normal build =="
run_suite build
echo "== Sanitizer build (ASan+UBSan) =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan -DSOLVANE_SANITIZE=ON
exit $status
