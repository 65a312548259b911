#!/usr/bin/env bash
# The desktop tests that need a real X server (tests/desktop/x): starts Xvfb
# with one 1366 x 768 screen on a free display (no TCP) and openbox on it, runs
# desktop_x_tests there one test at a time, then the small-screen tests
# (OnASmallScreen*) on a 1024 x 768 screen of their own, and stops everything
# it started, by pid. The tests start a tray host (trayer) themselves where they need one.
#
#   scripts/x_lane.sh [build folder [gtest filter]]     (default: build, all)
#
# Works as root or as an ordinary user (who needs the packages installed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
filter=${2:-*}

source scripts/ensure_packages.sh
# shellcheck source=private_display.sh
source scripts/private_display.sh
ensure_packages xvfb openbox trayer x11-utils xdotool wmctrl imagemagick

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if [[ -w "$build" ]]; then
  cmake --build "$build" -j "$(nproc)" --target desktop_x_tests
else
  # Another user's build (a run as an ordinary user): its programs as they are.
  echo "x_lane: $build is not writable here; running the programs built there"
fi

# Nothing of the caller's desktop may reach the tests: no other display, no
# session bus (a tray host there would count as a tray), no toolkit settings.
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM \
      QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS

work=$(mktemp -d)
stop_all() {
  stop_private_display
  rm -rf "$work"
}
trap stop_all EXIT

# The stock openbox configuration, without the iconify animation (a click
# during it lands on the animation, not on the window).
sed 's#<animateIconify>yes</animateIconify>#<animateIconify>no</animateIconify>#' \
  /etc/xdg/openbox/rc.xml >"$work/rc.xml"
small='*OnASmallScreen*'
run_on_screen() {
  local size=$1 tests=$2
  PRIVATE_DISPLAY_SIZE=$size start_private_display "$work" "$work/rc.xml"
  echo "x_lane: Xvfb on $DISPLAY ($size) with openbox"
  "$build/tests/desktop/desktop_x_tests" --gtest_filter="$tests" || status=$?
  stop_private_display
}

status=0
# gtest filters: the caller's pattern less the small-screen tests, then the
# small-screen tests the caller's pattern names.
if [[ $filter == *-* ]]; then large="$filter:$small"; else large="$filter-$small"; fi
run_on_screen 1366x768 "$large"
if [[ -n $("$build/tests/desktop/desktop_x_tests" --gtest_list_tests \
  --gtest_filter="$filter" | grep -F 'OnASmallScreen') ]]; then
  run_on_screen 1024x768 "$small"
fi
exit $status
