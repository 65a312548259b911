#!/usr/bin/env bash
# Measures the launcher against plain yardsticks, from one run:
#   1. integrity scan vs two threads reading the same files with CRC-32 (and a
#      plain read()), warm and cold cache
#   2. update from an empty folder vs a one-pass reference program (libcurl +
#      SHA-256 + ISA-L inflate as the bytes arrive), vs the shell pipeline
#      curl --parallel + openssl dgst + igzip -d, and vs a lower bound from
#      this machine's measured rates; on the big files alone vs the old
#      pipeline curl -o + sha256sum + gzip -dc per file
#   3. peak memory of the launcher during a 2 GiB update and a 2 GiB scan
#   4. CPU of the launcher's UI thread under Xvfb, downloading at 1 MB/s and
#      idle after a failed update
#   5. 2,000 small files over a 50 ms round trip vs curl --parallel (and one
#      transfer at a time)
#   6. full check of 1,000 and of 100,000 small files: cost per file, peak
#      memory, the checksum list's opening
#   6c. the fixed cost per file of an update (100,000 vs 1,000 small files)
#      and its peak memory
#   7. the Windows build's work (under Wine) vs the Linux build's
#   8. chunk patches (patch_run.sh, at the end; case patch)
# Usage: bench/run.sh [--small] [--reps N] [--only CASES]
# --small runs the same cases on about 100 MB (memory case on 256 MiB).
# --only runs the named cases alone, comma-separated: update, bigfiles, scan,
# memory, ui, rtt, many, windows, files, patch.
# Run it on the cores it is to measure (taskset -c 9,10 bench/run.sh); the
# builds then run on the CPUs in SOLVANE_BENCH_BUILD_CPUS when that is set.
# Everything it makes stays in build-bench/ (game data is kept between runs);
# as root it also creates and removes one network namespace. Exits 0 unless
# the benchmark itself failed; the goals are reported as PASS/FAIL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/bench"
work="$root/build-bench"
scale=full
reps=3
only=""
while (($#)); do
  case $1 in
    --small) scale=small ;;
    --reps) reps=$2; shift ;;
    --only) only=",$2,"; shift ;;
    *) echo "usage: bench/run.sh [--small] [--reps N] [--only CASES]" >&2; exit 2 ;;
  esac
  shift
done
want() { [[ -z $only || $only == *",$1,"* ]]; }
port=${SOLVANE_BENCH_PORT:-18443}
version=268435456  # 1.0.0 packed
say() { printf '\n== %s\n' "$*"; }

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev zlib1g-dev libisal-dev nasm isal
          qt6-base-dev qt6-qpa-plugins fonts-wine nginx-light openssl ca-certificates procps
          python3 curl gzip coreutils xvfb iproute2 util-linux)
source "$root/scripts/ensure_packages.sh"
ensure_packages "${packages[@]}"

is_root=no
((EUID == 0)) && is_root=yes
run="$work/run-$scale"
rm -rf "$run"
mkdir -p "$work" "$run/xdg"
chmod 700 "$run/xdg"
records="$run/records.jsonl"
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$records"

# --- Everything started here is stopped by pid on the way out ---------------
pids=()
netns=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  pids=()
  if [[ -n $netns ]]; then
    ip netns del "$netns" 2>/dev/null || true
    netns=""
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
forget_pid() {
  local keep=() pid
  for pid in "${pids[@]}"; do [[ $pid == "$1" ]] || keep+=("$pid"); done
  pids=("${keep[@]}")
}
stop_pid() {
  if kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
  forget_pid "$1"
}
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# --- Keys, certificate and the Release build --------------------------------
keys="$work/keys"
tls="$work/tls"
mkdir -p "$keys" "$tls"
if [[ ! -f "$tls/localhost.pem" ]]; then
  say "Making a benchmark CA and a certificate for localhost"
  # shellcheck source=../scripts/local_tls.sh
  source "$root/scripts/local_tls.sh"
  make_local_tls "$tls" "Solvane bench CA" 3650
fi

build="$work/release"
# SOLVANE_BENCH_LAUNCHER measures another launcher build in its place (one
# built for the same server, CA and key, e.g. of an earlier commit).
launcher=${SOLVANE_BENCH_LAUNCHER:-$build/src/launcher/solvane-launcher}
publish="$build/tools/publisher/solvane-publish"
reference="$work/tools/bench-reference"
launcher_args=()
build_pin=()
[[ -n ${SOLVANE_BENCH_BUILD_CPUS:-} ]] && build_pin=(taskset -c "$SOLVANE_BENCH_BUILD_CPUS")
command -v ccache >/dev/null && launcher_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
configure() {
  # -Wno-restrict: GCC 12 reports a false -Wrestrict inside std::string at -O3,
  # which -Werror would turn into a failed Release build.
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-restrict -DSOLVANE_USE_ISAL=ON \
    -DSOLVANE_UPDATE_SERVER="https://localhost:$port" \
    -DSOLVANE_CA_BUNDLE="$tls/ca.pem" "${launcher_args[@]}" "$@" >/dev/null
}
say "Release build (update server https://localhost:$port)"
if [[ ! -f "$keys/public.pem" ]]; then
  configure
  "${build_pin[@]}" cmake --build "$build" -j "$(nproc)" --target solvane-publish
  "$publish" keygen "$keys/private.pem" "$keys/public.pem"
  chmod 600 "$keys/private.pem"
fi
configure -DSOLVANE_PUBLIC_KEY_FILE="$keys/public.pem"
"${build_pin[@]}" cmake --build "$build" -j "$(nproc)" --target solvane-launcher solvane-publish solvane-bench-work
work_tool="$build/tools/bench_work/solvane-bench-work"
# Which source was measured: a commit and its changed files under src/, or,
# outside a git checkout, only that.
source_state() {
  if ! command -v git >/dev/null || ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    echo "a source tree outside a git checkout (no commit to name)"
    return
  fi
  local commit changed
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null) || commit="no commit yet"
  changed=$(git -C "$root" status --porcelain --untracked-files=no -- src 2>/dev/null | wc -l) ||
    changed="?"
  echo "commit $commit with $changed changed files under src/"
}
built_from=$(source_state)
[[ -n ${SOLVANE_BENCH_LAUNCHER:-} ]] && built_from="$SOLVANE_BENCH_LAUNCHER (SOLVANE_BENCH_LAUNCHER)"
echo "Launcher built from $built_from"
cmake -S "$here" -B "$work/tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
"${build_pin[@]}" cmake --build "$work/tools" -j "$(nproc)"

# --- Game data, made once per scale and kept --------------------------------
stamp=$(cat "$here/make_game.py" "$here/manifest.py" "$keys/public.pem" | sha256sum | cut -c1-16)
data="$work/data/$scale"
make_profile() {
  local profile=$1 dir="$data/$1"
  [[ -f $dir/stamp && $(cat "$dir/stamp") == "$stamp" ]] && return 0
  say "Making game data: $profile ($scale)"
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 "$here/make_game.py" "$profile" "$scale" "$dir/game"
  "$publish" release --game "$dir/game" --version 1.0.0 --key "$keys/private.pem" \
    --out "$dir/site" >/dev/null
  python3 "$here/manifest.py" "$dir/game" "$dir/site" "$version" "$dir/manifest.tsv"
  echo "$stamp" > "$dir/stamp"
}
# The profiles the cases to run need.
profile_wanted() {
  case $1 in
    main) want update || want scan || want windows ;;
    big) want bigfiles ;;
    mem) want memory ;;
    slow | broken) want ui ;;
    tiny) want rtt ;;
    few | many) want many || want files ;;
  esac
}
rm -rf "$data/broken"  # tiny, and changed below: made anew each run
for profile in main big mem tiny slow broken few many; do
  if profile_wanted "$profile"; then make_profile "$profile"; fi
done
if profile_wanted broken; then
  # The failed update: one listed data file is missing on the server.
  missing=$(grep -v '^Solvane.exe' "$data/broken/manifest.tsv" | head -1 | cut -f1)
  rm -f "$data/broken/site/patch/$version/files/$missing.gz"
fi

# --- Servers ------------------------------------------------------------------
# nginx on 127.0.0.1 only, one instance at a time; $1 site, $2 port, $3 rate
# limit (0: none), $4 network namespace (optional). Sets nginx_pid.
start_nginx() {
  local site=$1 listen=$2 rate=$3 ns=${4:-} ngx="$run/nginx-$2"
  mkdir -p "$ngx"
  cat > "$ngx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $ngx/body;
  proxy_temp_path $ngx/proxy;
  fastcgi_temp_path $ngx/fastcgi;
  uwsgi_temp_path $ngx/uwsgi;
  scgi_temp_path $ngx/scgi;
  default_type application/octet-stream;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$listen ssl http2;
    server_name localhost;
    ssl_certificate $tls/localhost.pem;
    ssl_certificate_key $tls/localhost.key;
    root $site;
    limit_rate $rate;
    # Which form of the checksum list a launcher asks for (the full check's
    # report shows it); no other request is logged.
    location ~ /checksums\.(txt|sig|txt\.gz)\$ { access_log $ngx/lists.log; }
  }
}
EOF
  local prefix=()
  [[ -n $ns ]] && prefix=(ip netns exec "$ns")
  "${prefix[@]}" /usr/sbin/nginx -p "$ngx/" -e "$ngx/error.log" -c "$ngx/nginx.conf" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do
    if [[ -n $ns ]]; then
      ip netns exec "$ns" bash -c "(exec 3<>/dev/tcp/127.0.0.1/$listen)" 2>/dev/null && return 0
    else
      port_open "$listen" && return 0
    fi
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$ngx/error.log" >&2; return 1; }
    sleep 0.05
  done
  echo "nginx did not start on port $listen" >&2
  return 1
}

if port_open "$port"; then
  echo "Port $port on 127.0.0.1 is in use; set SOLVANE_BENCH_PORT to a free one." >&2
  exit 1
fi

# --- Measuring ----------------------------------------------------------------
# measure CASE REP WHO [measure.py options] -- COMMAND...
# Every run starts without the previous run's writes still pending (sync).
measure() {
  local case=$1 rep=$2 who=$3
  shift 3
  sync
  python3 "$here/measure.py" --record "$records" --log "$run/commands.log" --case "$case" \
    --rep "$rep" --who "$who" "$@"
}
status_log="$run/status.log"
# The launcher with its game folder under $1 ($1/data/Solvane).
launcher_cmd() {
  local home=$1
  shift
  printf '%s\n' env HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$run/xdg" \
    SOLVANE_STATUS_LOG="$status_log" "$@" "$launcher"
}
# measure_launcher CASE REP WHO HOME EXPECT [measure.py options] [-- env settings]
measure_launcher() {
  local case=$1 rep=$2 who=$3 home=$4 expect=$5
  shift 5
  local options=() settings=(QT_QPA_PLATFORM=offscreen)
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  (($#)) && { shift; settings=("$@"); }
  local command
  mapfile -t command < <(launcher_cmd "$home" "${settings[@]}")
  measure "$case" "$rep" "$who" --status-log "$status_log" --expect "$expect" \
    "${options[@]}" -- "${command[@]}"
}
drop_caches() {  # FILE_LIST
  sync
  if [[ $is_root == yes ]] && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then
    cache_method="echo 3 > /proc/sys/vm/drop_caches"
  else
    "$reference" evict "$1"
    cache_method="posix_fadvise(DONTNEED) per game file"
  fi
}
forget_game_version() {  # GAME_FOLDER: the next start scans every file
  sed -i '/^[[:space:]]*game_version[[:space:]]*=/d' "$1/launcher.ini"
}
same_tree() {  # GAME_FOLDER DEST MANIFEST: every listed file unpacked intact
  local path
  while IFS=$'\t' read -r path _; do
    cmp -s "$1/$path" "$2/$path" || { echo "differs: $2/$path" >&2; return 1; }
  done < "$3"
}
timeout_s=$([[ $scale == full ]] && echo 1800 || echo 600)
cpu_window=$([[ $scale == full ]] && echo 10 || echo 5)

# shellcheck source=cases_files.sh
source "$here/cases_files.sh"
cache_method="not measured"
delay_method="not measured"

# --- 2. Update from an empty folder -------------------------------------------
# Yardsticks: the one-pass reference with ISA-L at the launcher's parallelism,
# the shell pipeline curl --parallel + openssl dgst + igzip -d with as many
# transfers in flight, and (extra rows) the reference with zlib 4 at once and
# 1 at a time. The lower bound comes from the same run: the CPU time of the
# transfers alone (client and server), of SHA-256, of inflating with ISA-L and
# of writing and flushing the content, over the 2 cores of the budget.
parallel=16  # the launcher's transfers in flight over HTTP/2
main="$data/main"
update_case() {
  say "Update from an empty folder: $(wc -l < "$main/manifest.tsv") files, $(du -sh --apparent-size "$main/game" | cut -f1), $reps repetitions"
  start_nginx "$main/site" "$port" 0
  echo "  benchmark CPUs: $(grep Cpus_allowed_list /proc/self/status | cut -f2); nginx's: $(grep Cpus_allowed_list "/proc/$nginx_pid/status" | cut -f2)"
  local url="https://localhost:$port/patch/$version/files" rep who order
  for rep in $(seq "$reps"); do
    order=(launcher ref shell transfer rates ref4zlib ref1zlib)
    ((rep % 2 == 0)) && order=(ref1zlib ref4zlib rates transfer shell ref launcher)
    for who in "${order[@]}"; do
      rm -rf "$run/ref-dest"
      case $who in
        launcher)
          rm -rf "$run/home-update"
          measure_launcher update "$rep" launcher "$run/home-update" $'status\t9\t' --timeout "$timeout_s"
          if ((rep == 1)); then
            same_tree "$main/game" "$run/home-update/data/Solvane" "$main/manifest.tsv"
          fi
          ;;
        ref)
          measure update "$rep" ref --timeout "$timeout_s" -- "$reference" update \
            "$main/manifest.tsv" "$url" "$run/ref-dest" "$tls/ca.pem" "$parallel" isal
          if ((rep == 1)); then same_tree "$main/game" "$run/ref-dest" "$main/manifest.tsv"; fi
          ;;
        ref4zlib | ref1zlib)
          local count=${who#ref}
          measure update "$rep" "$who" --timeout "$timeout_s" -- "$reference" update \
            "$main/manifest.tsv" "$url" "$run/ref-dest" "$tls/ca.pem" "${count%zlib}" zlib
          ;;
        shell)
          measure update "$rep" shell --timeout "$timeout_s" -- "$here/shell_update.sh" \
            "$main/manifest.tsv" "$url" "$run/ref-dest" "$tls/ca.pem" "$parallel"
          if ((rep == 1)); then same_tree "$main/game" "$run/ref-dest" "$main/manifest.tsv"; fi
          ;;
        transfer)
          measure update "$rep" transfer --timeout "$timeout_s" --cpu-of-pid "$nginx_pid" -- \
            "$reference" fetch "$main/manifest.tsv" "$url" "$tls/ca.pem" "$parallel"
          ;;
        rates)
          measure update "$rep" rates --timeout "$timeout_s" --output-lines "$run/rates.txt" -- \
            "$reference" rates "$main/manifest.tsv" "$main/site/patch/$version/files" \
            "$run/ref-dest" "$run/rates.txt"
          ;;
      esac
    done
  done
  rm -rf "$run/ref-dest"
  stop_pid "$nginx_pid"
}
want update && update_case

big="$data/big"
if want bigfiles; then
say "Big files alone: $(wc -l < "$big/manifest.tsv") files, $(du -sh --apparent-size "$big/game" | cut -f1), launcher vs the old shell pipeline"
start_nginx "$big/site" "$port" 0
for rep in $(seq "$reps"); do
  order=(launcher shell)
  ((rep % 2 == 0)) && order=(shell launcher)
  for who in "${order[@]}"; do
    if [[ $who == launcher ]]; then
      rm -rf "$run/home-big"
      measure_launcher bigfiles "$rep" launcher "$run/home-big" $'status\t9\t' --timeout "$timeout_s"
    else
      rm -rf "$run/shell-dest"
      measure bigfiles "$rep" shell --timeout "$timeout_s" -- \
        "$here/shell_update_serial.sh" "$big/manifest.tsv" \
        "https://localhost:$port/patch/$version/files" "$run/shell-dest" "$tls/ca.pem"
      if ((rep == 1)); then same_tree "$big/game" "$run/shell-dest" "$big/manifest.tsv"; fi
    fi
  done
done
rm -rf "$run/shell-dest" "$run/home-big"
stop_pid "$nginx_pid"

fi

# --- 6c. Fixed cost per file of an update: the same small files, many and few -
files_case() {
  say "Per-file cost: update of $(wc -l < "$data/many/manifest.tsv") and of $(wc -l < "$data/few/manifest.tsv") small files, $reps repetitions"
  local rep who order
  for rep in $(seq "$reps"); do
    order=(many few)
    ((rep % 2 == 0)) && order=(few many)
    for who in "${order[@]}"; do
      start_nginx "$data/$who/site" "$port" 0
      rm -rf "$run/home-files"
      measure_launcher files "$rep" "$who" "$run/home-files" $'status\t9\t' --timeout "$timeout_s" \
        --extra "{\"files\": $(wc -l < "$data/$who/manifest.tsv")}"
      if ((rep == 1)) && [[ $who == many ]]; then
        same_tree "$data/many/game" "$run/home-files/data/Solvane" "$data/many/manifest.tsv"
      fi
      stop_pid "$nginx_pid"
    done
  done
  rm -rf "$run/home-files"
}
want files && files_case

want scan && scan_case

# --- 3. Peak memory during a large update and scan ------------------------------
mem="$data/mem"
if want memory; then
say "Peak memory: update and full scan of $(du -sh --apparent-size "$mem/game" | cut -f1)"
rm -rf "$run/home-update"
start_nginx "$mem/site" "$port" 0
rm -rf "$run/home-mem"
measure_launcher memory-update 1 launcher "$run/home-mem" $'status\t9\t' --timeout "$timeout_s"
forget_game_version "$run/home-mem/data/Solvane"
measure_launcher memory-scan 1 launcher "$run/home-mem" $'status\t8\t' --timeout "$timeout_s"
rm -rf "$run/home-mem"
stop_pid "$nginx_pid"
fi

# --- 4. UI thread CPU under Xvfb ----------------------------------------------
# Xvfb runs in a private mount namespace (as root) with its own /tmp below
# build-bench; the launcher reaches it through the abstract socket.
if want ui; then
say "UI thread CPU under Xvfb: downloading at 1 MB/s and idle after a failed update"
display=""
for n in $(seq 90 130); do
  if ! grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix && [[ ! -e /tmp/.X$n-lock ]]; then
    display=$n
    break
  fi
done
[[ -n $display ]] || { echo "no free X display number" >&2; exit 1; }
mkdir -p "$run/xtmp"
chmod 1777 "$run/xtmp"
if [[ $is_root == yes ]]; then
  unshare --mount --propagation private -- bash -c \
    'mount --bind "$1" /tmp && exec Xvfb ":$2" -screen 0 1920x1080x24 -nolisten tcp' \
    _ "$run/xtmp" "$display" > "$run/xvfb.log" 2>&1 &
else
  Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp > "$run/xvfb.log" 2>&1 &
fi
xvfb_pid=$!
pids+=("$xvfb_pid")
for _ in $(seq 100); do
  grep -q "@/tmp/.X11-unix/X$display\$" /proc/net/unix && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$run/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
for rep in $(seq "$reps"); do
  start_nginx "$data/slow/site" "$port" 1m
  rm -rf "$run/home-ui"
  measure_launcher ui-download "$rep" launcher "$run/home-ui" $'status\t7\t' --timeout 600 \
    --cpu-after $'status\t7\t' --cpu-settle 1 --cpu-window "$cpu_window" --stop-after-cpu \
    -- QT_QPA_PLATFORM=xcb DISPLAY=":$display"
  stop_pid "$nginx_pid"
  start_nginx "$data/broken/site" "$port" 0
  rm -rf "$run/home-ui"
  measure_launcher ui-idle "$rep" launcher "$run/home-ui" $'status\t13\t' --timeout 600 \
    --cpu-after $'status\t13\t' --cpu-settle 1 --cpu-window "$cpu_window" --stop-after-cpu \
    -- QT_QPA_PLATFORM=xcb DISPLAY=":$display"
  stop_pid "$nginx_pid"
done
rm -rf "$run/home-ui"
stop_pid "$xvfb_pid"
fi

# --- 5. Many small files over a 50 ms round trip --------------------------------
# The servers still listen on 127.0.0.1 only: as root the case runs inside a
# private network namespace that this script creates and removes, whose own
# loopback device carries a 25 ms netem delay on every packet (so 50 ms per
# round trip). Nothing in that namespace is reachable from outside it. Where
# the kernel has no netem (or without root), a relay on 127.0.0.1 adds the
# same delay in both directions, the TCP handshake included.
tiny="$data/tiny"
if want rtt; then
say "$(wc -l < "$tiny/manifest.tsv") small files over a 50 ms round trip, $reps repetitions"
ns_exec=()
delay_method="delay relay on 127.0.0.1 (25 ms each way, handshake included)"
nginx_port=$((port + 1))
if [[ $is_root == yes ]]; then
  netns="solvane-bench-$$"
  ip netns add "$netns"
  ip netns exec "$netns" ip link set lo up
  ns_exec=(ip netns exec "$netns")
  if ip netns exec "$netns" tc qdisc add dev lo root netem delay 25ms limit 100000 2>/dev/null; then
    delay_method="netem delay 25ms on the loopback device of a private network namespace"
    nginx_port=$port
  fi
fi
start_nginx "$tiny/site" "$nginx_port" 0 "$netns"
if [[ $nginx_port != "$port" ]]; then
  "${ns_exec[@]}" python3 "$here/delay_relay.py" "$port" "$nginx_port" 25 &
  relay_pid=$!
  pids+=("$relay_pid")
  for _ in $(seq 100); do
    "${ns_exec[@]}" bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port)" 2>/dev/null && break
    sleep 0.05
  done
fi
echo "  delay by: $delay_method"
echo "$delay_method" > "$run/delay_method"
for rep in $(seq "$reps"); do
  order=(launcher shell ref1 ref8)
  ((rep % 2 == 0)) && order=(ref8 ref1 shell launcher)
  for who in "${order[@]}"; do
    if [[ $who == launcher ]]; then
      rm -rf "$run/home-tiny"
      mapfile -t command < <(launcher_cmd "$run/home-tiny" QT_QPA_PLATFORM=offscreen)
      sync
      "${ns_exec[@]}" python3 "$here/measure.py" --record "$records" --log "$run/commands.log" --case rtt --rep "$rep" \
        --who launcher --status-log "$status_log" --expect $'status\t9\t' --timeout "$timeout_s" \
        -- "${command[@]}"
    elif [[ $who == shell ]]; then
      rm -rf "$run/ref-dest"
      sync
      "${ns_exec[@]}" python3 "$here/measure.py" --record "$records" --log "$run/commands.log" --case rtt --rep "$rep" \
        --who shell --timeout "$timeout_s" -- "$here/shell_update.sh" "$tiny/manifest.tsv" \
        "https://localhost:$port/patch/$version/files" "$run/ref-dest" "$tls/ca.pem" "$parallel"
    else
      rm -rf "$run/ref-dest"
      sync
      "${ns_exec[@]}" python3 "$here/measure.py" --record "$records" --log "$run/commands.log" --case rtt --rep "$rep" \
        --who "$who" --timeout "$timeout_s" -- "$reference" update "$tiny/manifest.tsv" \
        "https://localhost:$port/patch/$version/files" "$run/ref-dest" "$tls/ca.pem" "${who#ref}"
    fi
  done
done
rm -rf "$run/ref-dest" "$run/home-tiny"
cleanup
fi

want many && many_files_case
want windows && windows_case
cleanup

# --- Tables and goals -----------------------------------------------------------
say "Results ($scale run, $reps repetitions; ratios per repetition, medians judged)"
echo "Launcher: Release build of $built_from"
echo "Load average (1, 5, 15 min) at the start: $load_at_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
python3 "$here/report.py" "$records" "$scale" "$cache_method" "$delay_method" "$only" | tee "$run/report.txt"
echo
echo "Records: $records; report: $run/report.txt"

# --- 6. Chunk patches: updates 1 -> 2 and 1 -> 3 of a game of pack files ----------
if want patch; then
  "$here/patch_run.sh" --reps "$reps" $([[ $scale == small ]] && echo --small)
fi
