# The Windows half of ./demo.sh --windows, sourced by it: builds Solvane.exe
# and its installer Solvane-Setup.exe for the local demo server with the demo
# key and CA, builds and publishes a Windows demo game, installs the launcher
# with the installer under Wine (silently, into Program Files) and runs the
# installed launcher (under its own Xvfb with openbox when no display can be
# reached). Uses demo.sh's variables (root,
# demo, tls, keys, publish, site, port, jobs), its say() and report_run().

winbuild="$root/build-demo-win"

build_windows_launcher() {
  # shellcheck source=mingw_deps.sh
  source "$root/scripts/mingw_deps.sh"
  ensure_packages wine xvfb openbox x11-utils nsis
  say "Building Solvane.exe (update server https://localhost:$port, demo key and CA)"
  # The CA as the Windows program names it (Wine's drive Z: is /).
  cmake -S "$root" -B "$winbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DSOLVANE_MINGW_DEPS="$SOLVANE_MINGW_DEPS" \
    -DSOLVANE_UPDATE_SERVER="https://localhost:$port" -DSOLVANE_CA_BUNDLE="$tls/ca.pem" \
    -DSOLVANE_PUBLIC_KEY_FILE="$keys/public.pem" >/dev/null
  cmake --build "$winbuild" -j "$jobs" --target solvane-launcher solvane-setup
  setup="$winbuild/installer/Solvane-Setup.exe"
}

publish_windows_game() {
  [[ -f "$site/patch/latest.txt" ]] && return 0
  say "Building the Windows demo game client Solvane.exe and publishing it as version 1.0.0"
  mkdir -p "$demo/game-release-win/data"
  cat > "$demo/demo_game_win.cpp" <<'CPP'
// The Windows demo game client: notes its command line and working folder
// in demo_game_started.txt there, says that it started, and ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain() {
  wchar_t folder[MAX_PATH] = L"?";
  GetCurrentDirectoryW(MAX_PATH, folder);
  const wchar_t* line = GetCommandLineW();
  if (FILE* note = _wfopen(L"demo_game_started.txt", L"a")) {
    std::fwprintf(note, L"started in %ls with the command line %ls\n", folder, line);
    std::fclose(note);
  }
  std::wprintf(L"\n*** Solvane demo game started in %ls with the command line %ls ***\n", folder,
               line);
  return 0;
}
CPP
  x86_64-w64-mingw32-g++-posix -O2 -static -municode -o "$demo/game-release-win/Solvane.exe" \
    "$demo/demo_game_win.cpp"
  printf 'Welcome to the Solvane demo.\r\n' > "$demo/game-release-win/data/readme.txt"
  head -c 3000000 /dev/urandom > "$demo/game-release-win/data/world.pak"
  "$publish" release --game "$demo/game-release-win" --version 1.0.0 --key "$keys/private.pem" \
    --out "$site"
}

# Xvfb with openbox when no display can be reached.
ensure_windows_display() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  # shellcheck source=private_display.sh
  source "$root/scripts/private_display.sh"
  start_private_display "$winbuild"
  echo "No display reachable: Solvane.exe runs on Xvfb $DISPLAY"
}

run_windows_launcher() {
  # shellcheck source=wine_prefix.sh
  source "$root/scripts/wine_prefix.sh" "$winbuild/wineprefix"
  ensure_windows_display
  say "Installing the launcher with Solvane-Setup.exe /S (an upgrade when it is installed)"
  wine "$setup" /S
  wineserver -w
  # Where the installer put it, as its installed-programs entry says.
  local location
  location=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Solvane' \
               /v InstallLocation 2>/dev/null | tr -d '\r' | sed -n 's/^ *InstallLocation *REG_SZ *//p')
  if [[ -z $location ]]; then
    echo "The installer left no installed-programs entry; see above." >&2
    return 1
  fi
  launcher="$location\Solvane.exe"
  echo "Installed: $launcher (uninstall from the entry in the installed-programs list)"
  # Elevated (as Wine runs every program), the launcher writes its log only
  # inside the game folder.
  local appdata
  appdata=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -1)
  mkdir -p "$appdata/Solvane"
  win_log="$appdata/Solvane/status.log"
  : > "$win_log"
  SOLVANE_STATUS_LOG=$(winepath -w "$win_log" 2>/dev/null)
  export SOLVANE_STATUS_LOG
  say "Starting the installed Solvane.exe under Wine"
  wine "$launcher" &
  local launcher_pid=$!
  echo "Status lines (state code, text):"
  tail -s 0.2 -n +1 -f "$win_log" --pid="$launcher_pid" | sed 's/^/  /' &
  local tail_pid=$!
  # A launcher left waiting after a failure is ended after two minutes.
  for _ in $(seq 1200); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$launcher_pid" 2>/dev/null; then
    echo "Solvane.exe is still waiting (see the status lines); ending it." >&2
    kill "$launcher_pid"
  fi
  win_code=0
  wait "$launcher_pid" || win_code=$?
  wait "$tail_pid" 2>/dev/null || true
  wineserver -w
  if declare -F stop_private_display >/dev/null; then stop_private_display; fi
}

report_windows_run() {
  local game_folder
  game_folder=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -path '*/AppData/Local/Solvane' |
                head -1)
  report_run "Solvane.exe" "the Windows demo game" "$(tr -d '\r' <"$win_log")" "$game_folder" \
    "$win_code" "./demo.sh --windows"
}
