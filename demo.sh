#!/usr/bin/env bash
# Runs the launcher end to end on this machine: builds it for a local update
# server, publishes a small demo game as version 1.0.0, serves it from nginx on
# https://localhost:8443 (127.0.0.1 only) and lets the launcher update and start
# the game. Everything it makes stays in build-demo/. Run it again to see the
# launcher find the game up to date and start it at once.
#
# Without a display the launcher runs on the offscreen platform and the status
# lines it shows are printed here.
#
#   ./demo.sh --windows   the same with Solvane.exe, cross-built for Windows,
#                         and a Windows demo game, run under Wine (under its
#                         own Xvfb when no display can be reached); everything
#                         of it stays in build-demo-win/.
set -euo pipefail
cd "$(dirname "$0")"

root=$(pwd)
build="$root/build-demo"
demo="$build/demo"
port=8443
windows=no
if [[ ${1:-} == --windows ]]; then
  windows=yes
elif [[ $# -gt 0 ]]; then
  echo "usage: ./demo.sh [--windows]" >&2
  exit 2
fi
site="$demo/site"

say() { printf '\n== %s\n' "$*"; }

# report_run WHO GAME LOG GAME_FOLDER EXIT_CODE COMMAND: what the status log
# says happened; fails when the game was not started.
report_run() {
  local who=$1 game=$2 log=$3 game_folder=$4 code=$5 command=$6
  say "What happened"
  if [[ -z $log ]]; then
    echo "$who wrote no status line: another launcher of this user was already running, and"
    echo "this one handed over to it and ended (see that launcher's window; Quit it from its"
    echo "tray menu and run $command again)."
    return 1
  elif grep -q $'^status\t9\t' <<<"$log"; then
    echo "$who installed version 1.0.0 of $game from the local server."
  elif grep -q $'^status\t8\t' <<<"$log"; then
    echo "$who found the demo game up to date (\"$(grep $'^status\t8\t' <<<"$log" | cut -f3 | tail -1)\")."
  else
    echo "$who did not finish an update; its last status: $(grep $'^status\t' <<<"$log" | tail -1 | cut -f3)"
  fi
  if ! grep -q $'^game\tstarted' <<<"$log"; then
    echo "The game was not started (exit code $code)."
    return 1
  fi
  echo "It started the game client and quit with exit code $code."
  if [[ -n $game_folder && -f "$game_folder/demo_game_started.txt" ]]; then
    echo "The demo game's own note: $(tail -1 "$game_folder/demo_game_started.txt" | tr -d '\r')"
  fi
  echo "nginx has been stopped. Run $command again to see an up-to-date start."
}

# --- Packages (the same list as test.sh, without the test framework) --------
packages=(build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev zlib1g-dev
          qt6-base-dev fonts-wine nginx-light openssl ca-certificates procps x11-utils libisal-dev)
source "$root/scripts/ensure_packages.sh"
ensure_packages "${packages[@]}"

mkdir -p "$demo/keys" "$demo/tls" "$demo/game-release/data" "$demo/site" "$demo/home" \
         "$demo/nginx"
jobs=$(nproc)

# --- Demo CA and a certificate for localhost (openssl) ----------------------
tls="$demo/tls"
if [[ ! -f "$tls/localhost.pem" ]]; then
  say "Making a demo CA and a certificate for localhost"
  # shellcheck source=scripts/local_tls.sh
  source "$root/scripts/local_tls.sh"
  make_local_tls "$tls" "Solvane demo CA" 30
fi

# --- Build: the publisher first, for the key pair, then the launcher --------
configure() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_BUILD_TESTS=OFF \
    -DSOLVANE_UPDATE_SERVER="https://localhost:$port" -DSOLVANE_CA_BUNDLE="$tls/ca.pem" "$@" \
    >/dev/null
}
keys="$demo/keys"
if [[ ! -f "$keys/public.pem" ]]; then
  say "Building the publisher tool"
  configure
  cmake --build "$build" -j "$jobs" --target solvane-publish
  "$build/tools/publisher/solvane-publish" keygen "$keys/private.pem" "$keys/public.pem"
  chmod 600 "$keys/private.pem"
fi
publish="$build/tools/publisher/solvane-publish"
if [[ $windows == yes ]]; then
  # shellcheck source=scripts/windows_demo.sh
  source "$root/scripts/windows_demo.sh"
  site="$demo/site-win"
  configure
  cmake --build "$build" -j "$jobs" --target solvane-publish
  build_windows_launcher
  publish_windows_game
else
say "Building the launcher (update server https://localhost:$port, demo key and CA)"
configure -DSOLVANE_PUBLIC_KEY_FILE="$keys/public.pem"
cmake --build "$build" -j "$jobs" --target solvane-launcher solvane-publish
launcher="$build/src/launcher/solvane-launcher"
publish="$build/tools/publisher/solvane-publish"

# --- The demo game client and its release -----------------------------------
if [[ ! -f "$site/patch/latest.txt" ]]; then
  say "Building the demo game client Solvane.exe and publishing it as version 1.0.0"
  cat > "$demo/demo_game.cpp" <<'EOF'
// The demo game client: says that it started, with its arguments, and ends.
#include <cstdio>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
  char folder[4096] = "?";
  if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
  std::printf("\n*** Solvane demo game started in %s with arguments:", folder);
  for (int i = 1; i < argc; ++i) std::printf(" \"%s\"", argv[i]);
  std::printf(" ***\n");
  std::ofstream note("demo_game_started.txt", std::ios::app);
  note << "started with " << (argc - 1) << " argument(s)\n";
  return 0;
}
EOF
  c++ -O2 -o "$demo/game-release/Solvane.exe" "$demo/demo_game.cpp"
  printf 'Welcome to the Solvane demo.\n' > "$demo/game-release/data/readme.txt"
  head -c 3000000 /dev/urandom > "$demo/game-release/data/world.pak"
  "$publish" release --game "$demo/game-release" --version 1.0.0 --key "$keys/private.pem" \
    --out "$site"
fi
fi

# --- nginx on 127.0.0.1:8443 -----------------------------------------------
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "Port $port on 127.0.0.1 is already in use; stop what listens there and try again." >&2
  exit 1
fi
ngx="$demo/nginx"
cat > "$ngx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/error.log warn;
events { worker_connections 64; }
http {
  access_log $ngx/access.log;
  client_body_temp_path $ngx/body;
  proxy_temp_path $ngx/proxy;
  fastcgi_temp_path $ngx/fastcgi;
  uwsgi_temp_path $ngx/uwsgi;
  scgi_temp_path $ngx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl http2;
    server_name localhost;
    ssl_certificate $tls/localhost.pem;
    ssl_certificate_key $tls/localhost.key;
    root $site;
    # Slow enough to watch the progress bar.
    limit_rate 1m;
  }
}
EOF
say "Serving the release from nginx on https://localhost:$port"
/usr/sbin/nginx -p "$ngx/" -e "$ngx/error.log" -c "$ngx/nginx.conf" &
nginx_pid=$!
stop_nginx() {
  if kill -0 "$nginx_pid" 2>/dev/null; then
    kill "$nginx_pid"
    wait "$nginx_pid" 2>/dev/null || true
  fi
}
trap stop_nginx EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$ngx/error.log" >&2; exit 1; }
  sleep 0.1
done

# --- The launcher ------------------------------------------------------------
if [[ $windows == yes ]]; then
  run_windows_launcher
  stop_nginx
  trap - EXIT
  report_windows_run
  exit $?
fi
export XDG_DATA_HOME="$demo/home/data"
# A runtime folder of its own, so the demo's launcher never meets another
# launcher of this user (one runs per user and runtime folder) and hands over.
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export SOLVANE_STATUS_LOG="$demo/status.log"
rm -f "$SOLVANE_STATUS_LOG"
headless=no
# Offscreen only when no display can be reached; the launcher itself never
# falls back to it.
if [[ -z "${QT_QPA_PLATFORM:-}" && -z "${WAYLAND_DISPLAY:-}" ]] &&
  ! { [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; }; then
  headless=yes
  export QT_QPA_PLATFORM=offscreen
fi
game_folder="$XDG_DATA_HOME/Solvane"
say "Starting the launcher (game folder $game_folder)$([[ $headless == yes ]] && echo ', offscreen')"
: > "$SOLVANE_STATUS_LOG"
"$launcher" &
launcher_pid=$!
echo "Status lines (state code, text):"
tail -s 0.2 -n +1 -f "$SOLVANE_STATUS_LOG" --pid="$launcher_pid" | sed 's/^/  /' &
tail_pid=$!
code=0
if [[ $headless == yes ]]; then
  # Nobody can reach the tray offscreen: a launcher left waiting after a
  # failure is ended after two minutes.
  for _ in $(seq 1200); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$launcher_pid" 2>/dev/null; then
    echo "The launcher is still waiting (see the status lines); ending it." >&2
    kill "$launcher_pid"
  fi
fi
wait "$launcher_pid" || code=$?
wait "$tail_pid" 2>/dev/null || true
sleep 0.5  # the game prints from its own process

stop_nginx
trap - EXIT

report_run "The launcher" "the demo game" "$(cat "$SOLVANE_STATUS_LOG")" "$game_folder" "$code" \
  ./demo.sh
