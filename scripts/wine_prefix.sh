#!/usr/bin/env bash
# Prepares a private wine prefix for running the cross-built Windows
# executables (tests included) on this Linux host. Needs no display.
#
#   source scripts/wine_prefix.sh DIR     # exports WINEPREFIX and WINEDEBUG
#                                         # (and LC_ALL if the locale is not UTF-8)
#   eval "$(scripts/wine_prefix.sh DIR)"  # the same from a subshell
#
# The first call for a DIR runs wineboot (a few seconds to a minute); later
# calls only export the variables. The prefix belongs to the current user:
# wine refuses prefixes owned by someone else.
#
# Each wine process otherwise starts the prefix's wineserver and services
# anew and leaves them running for three more seconds, and CTest waits for
# them since they hold the test's output pipe: about 3 s per test. A suite of
# many small test executables runs far faster with them kept up throughout:
#   wine_prefix_keep_server    # after sourcing: starts them, detached from
#                              # the caller's output
#   wine_prefix_stop_server    # ends them and every wine process of WINEPREFIX

_solvane_wine_prefix_main() {
  local dir=${1:-}
  if [[ -z $dir ]]; then
    echo "usage: wine_prefix.sh DIR" >&2
    return 2
  fi
  if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "wine is not installed (Debian packages wine and wine64)" >&2
    return 1
  fi
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd -P) || return 1

  export WINEPREFIX=$dir
  export WINEDEBUG=-all
  # Wine names files on the host in the locale's character set: under C or
  # POSIX (an empty environment, a service) no non-ASCII name can be made.
  if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
    export LC_ALL=C.UTF-8
  fi
  local stamp=$WINEPREFIX/.solvane-prefix-ready
  [[ -f $stamp ]] && return 0

  echo "Initialising wine prefix $WINEPREFIX" >&2
  # No Mono or Gecko installers: they would ask to download, and no test
  # needs .NET or the HTML engine. The caller's X display, if any, is not
  # used: the prefix comes out the same with or without one.
  local rc=0
  (
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    wine wineboot --init >/dev/null 2>&1 &&
      wineserver -w &&
      # Wine's windows are not handed to a window manager.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 &&
      wineserver -w
  ) || rc=$?
  if ((rc != 0)) || [[ ! -f $WINEPREFIX/system.reg || ! -d $WINEPREFIX/drive_c/windows ]]; then
    echo "wineboot failed for $WINEPREFIX (exit $rc)" >&2
    return 1
  fi
  : >"$stamp"
}

wine_prefix_keep_server() {
  [[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set" >&2; return 1; }
  # The services start here with /dev/null for output, so that no test's
  # pipe stays open after the test ends.
  wineserver -p </dev/null >/dev/null 2>&1 &&
    WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot </dev/null >/dev/null 2>&1
}

wine_prefix_stop_server() {
  [[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set" >&2; return 1; }
  wineserver -k 2>/dev/null || true
  wineserver -w
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  _solvane_wine_prefix_main "$@"
  printf 'export WINEPREFIX=%q\nexport WINEDEBUG=%q\n' "$WINEPREFIX" "$WINEDEBUG"
  if [[ -n ${LC_ALL:-} ]]; then printf 'export LC_ALL=%q\n' "$LC_ALL"; fi
else
  _solvane_wine_prefix_main "$@"
fi
