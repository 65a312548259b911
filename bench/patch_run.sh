#!/usr/bin/env bash
# Updates of a game shaped like real game updates (bench/patch_scenario.py):
# from version 1 to 2 and from 1 to 3, each through whole files and through
# chunks, with the launcher against nginx on 127.0.0.1 over HTTP/2; beside
# them, as yardsticks, per-file `zstd --patch-from` and `xdelta3` patches of
# the same pairs. Prints bytes downloaded (as nginx sent them), wall time and
# peak memory, and the goals with PASS/FAIL.
# Usage: bench/patch_run.sh [--small] [--reps N] [--part launcher|yardsticks]
# Uses the Release build, keys and certificate bench/run.sh makes in
# build-bench/ (bench/run.sh runs this at its end). Game data stays in
# build-bench/data/<full|small>/patches between runs; each run's records are in
# build-bench/run-<full|small>/patches. SOLVANE_BENCH_ZSTD_LEVEL picks the
# yardstick's zstd level (19 unless set). --part runs the launcher's updates
# or the yardsticks alone, keeping the other part's records of an earlier run
# for the report. Exits 0 unless the benchmark itself failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/bench"
work="$root/build-bench"
scale=full
reps=1
part=all
while (($#)); do
  case $1 in
    --small) scale=small ;;
    --reps) reps=$2; shift ;;
    --part) part=$2; shift ;;
    *) echo "usage: bench/patch_run.sh [--small] [--reps N] [--part launcher|yardsticks]" >&2
       exit 2 ;;
  esac
  shift
done
port=${SOLVANE_BENCH_PORT:-18443}
zstd_level=${SOLVANE_BENCH_ZSTD_LEVEL:-19}
say() { printf '\n== %s\n' "$*"; }

source "$root/scripts/ensure_packages.sh"
ensure_packages zstd xdelta3 python3-numpy nginx-light
# Debian's python3, which has numpy.
python=/usr/bin/python3

launcher="$work/release/src/launcher/solvane-launcher"
publish="$work/release/tools/publisher/solvane-publish"
keys="$work/keys"
tls="$work/tls"
for needed in "$launcher" "$publish" "$keys/private.pem" "$tls/localhost.pem"; do
  [[ -e $needed ]] || { echo "$needed is missing: bench/run.sh builds it" >&2; exit 1; }
done

run="$work/run-$scale/patches"
[[ $part == all ]] && rm -rf "$run"
mkdir -p "$run/xdg"
chmod 700 "$run/xdg"
launcher_records="$run/launcher.jsonl"
yardstick_records="$run/yardsticks.jsonl"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  pids=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# --- Three versions, published one after the other ------------------------------
# The game folders are kept while the generator stays the same; the sites
# while the tool and the key do too. site1, site2, site3: hard-linked copies
# of the site as each version left it (the tool replaces files by renaming,
# never writes one in place).
data="$work/data/$scale/patches"
game_stamp=$(sha256sum < "$here/patch_scenario.py" | cut -c1-16)
if [[ ! -f $data/game-stamp || $(cat "$data/game-stamp") != "$game_stamp" ]]; then
  say "Making the patch scenario ($scale)"
  rm -rf "$data"
  mkdir -p "$data"
  $python "$here/patch_scenario.py" "$scale" "$data/game"
  echo "$game_stamp" > "$data/game-stamp"
fi
if [[ $part == yardsticks ]]; then
  : > "$yardstick_records"
else
  : > "$launcher_records"
  records=$launcher_records
  if port_open "$port"; then
    echo "Port $port on 127.0.0.1 is in use; set SOLVANE_BENCH_PORT to a free one." >&2
    exit 1
  fi
  stamp=$(cat "$data/game-stamp" "$keys/public.pem" "$publish" | sha256sum | cut -c1-16)
  if [[ ! -f $data/stamp || $(cat "$data/stamp") != "$stamp" ]]; then
    say "Publishing the three versions"
    rm -rf "$data"/site*
    for v in 1 2 3; do
      "$publish" release --game "$data/game/v$v" --version "1.0.$((v - 1))" \
        --key "$keys/private.pem" --out "$data/site" > "$data/release-v$v.txt"
      cp -al "$data/site" "$data/site$v"
    done
    echo "$stamp" > "$data/stamp"
  fi
  for v in 2 3; do
    echo "Tool's estimate for version $v:"
    grep -i "bytes" "$data/release-v$v.txt" | sed 's/^/  /'
  done

  # nginx on 127.0.0.1 with an access log of bytes sent; $1 site, $2 "whole" to
  # hide the chunk index (the launcher then takes the whole-file path). Sets
  # nginx_pid and access_log.
  start_nginx() {
    local site=$1 mode=$2 ngx="$run/nginx"
    rm -rf "$ngx"
    mkdir -p "$ngx"
    access_log="$ngx/access.log"
    local hide=""
    [[ $mode == whole ]] && hide='location ~ /chunks\.(txt|sig)$ { return 404; }'
    cat > "$ngx/nginx.conf" <<EOF
  daemon off;
  master_process off;
  worker_processes 1;
  pid $ngx/nginx.pid;
  error_log $ngx/error.log warn;
  events { worker_connections 256; }
  http {
    log_format sent '\$status \$bytes_sent \$request_uri';
    access_log $access_log sent;
    client_body_temp_path $ngx/body;
    proxy_temp_path $ngx/proxy;
    fastcgi_temp_path $ngx/fastcgi;
    uwsgi_temp_path $ngx/uwsgi;
    scgi_temp_path $ngx/scgi;
    default_type application/octet-stream;
    keepalive_requests 100000;
    server {
      listen 127.0.0.1:$port ssl http2;
      server_name localhost;
      ssl_certificate $tls/localhost.pem;
      ssl_certificate_key $tls/localhost.key;
      root $site;
      $hide
    }
  }
EOF
    /usr/sbin/nginx -p "$ngx/" -e "$ngx/error.log" -c "$ngx/nginx.conf" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    for _ in $(seq 100); do
      kill -0 "$nginx_pid" 2>/dev/null || { cat "$ngx/error.log" >&2; return 1; }
      port_open "$port" && kill -0 "$nginx_pid" 2>/dev/null && return 0
      sleep 0.05
    done
    echo "nginx did not start on port $port" >&2
    return 1
  }
  stop_nginx() {
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    local keep=() pid
    for pid in "${pids[@]}"; do [[ $pid == "$nginx_pid" ]] || keep+=("$pid"); done
    pids=("${keep[@]}")
  }
  # The bytes and requests nginx served, as JSON for the record.
  served() {
    awk '{ bytes += $2; n += 1; if ($3 ~ /\/patch\/chunks\//) c += 1 }
         END { printf "{\"served_bytes\": %d, \"requests\": %d, \"chunk_requests\": %d}", bytes, n, c }' \
      "$access_log"
  }
  status_log="$run/status.log"
  launcher_run() {  # CASE REP WHO HOME
    local home=$1
    sync
    $python "$here/measure.py" --record "$records" --log "$run/commands.log" --case "$2" --rep "$3" \
      --who "$4" --status-log "$status_log" --expect $'status\t9\t' --timeout 3600 -- \
      env HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$run/xdg" \
      SOLVANE_STATUS_LOG="$status_log" QT_QPA_PLATFORM=offscreen "$launcher"
    printf '{"served": %s, "case": "%s", "rep": %s, "who": "%s"}\n' "$(served)" "$2" "$3" "$4" \
      >> "$records"
  }
  same_tree() {  # GAME INSTALLED: every file of the version, and nothing else
    (cd "$1" && find . -type f | sort) > "$run/expected-files"
    (cd "$2" && find . -type f ! -name launcher.ini ! -name '*.log' ! -name 'uninstall*' |
      sort) > "$run/installed-files"
    local path
    while read -r path; do
      cmp -s "$1/$path" "$2/$path" || { echo "differs: $2/$path" >&2; return 1; }
    done < "$run/expected-files"
  }

  # A copy of an installed game whose game files are hard links: the launcher
  # never writes a game file in place (it renames a new one over it), so the
  # original stays as it was. Every other file is copied.
  copy_home() {  # FROM TO
    cp -al "$1" "$2"
    local file
    while IFS= read -r -d '' file; do
      local relative=${file#"$2"/data/Solvane/}
      if [[ $relative == "$file" || ! -f $data/game/v1/$relative ]]; then
        rm "$file"
        cp -p "$1/${file#"$2"/}" "$file"
      fi
    done < <(find "$2" -type f -print0)
  }

  # --- Version 1 installed once, copied for every update --------------------------
  say "Installing version 1: $(du -sh --apparent-size "$data/game/v1" | cut -f1)"
  start_nginx "$data/site1" chunks
  base="$run/home-v1"

  $python "$here/measure.py" --record "$records" --log "$run/commands.log" --case install --rep 1 \
    --who launcher --status-log "$status_log" --expect $'status\t9\t' --timeout 3600 -- \
    env HOME="$base" XDG_DATA_HOME="$base/data" XDG_RUNTIME_DIR="$run/xdg" \
    SOLVANE_STATUS_LOG="$status_log" QT_QPA_PLATFORM=offscreen "$launcher"
  same_tree "$data/game/v1" "$base/data/Solvane"
  stop_nginx
  # The same bytes: the installed game files become hard links to version 1's
  # (disk space).
  (cd "$data/game/v1" && find . -type f) | while read -r file; do
    ln -f "$data/game/v1/$file" "$base/data/Solvane/$file"
  done

  for to in 2 3; do
    say "Update 1 -> $to through whole files and through chunks, $reps repetitions"
    for rep in $(seq "$reps"); do
      order=(whole chunks)
      ((rep % 2 == 0)) && order=(chunks whole)
      for path in "${order[@]}"; do
        home="$run/home-update"
        rm -rf "$home"
        copy_home "$base" "$home"
        start_nginx "$data/site$to" "$path"
        launcher_run "$home" "update-1-$to" "$rep" "$path"
        stop_nginx
        ((rep == 1)) && same_tree "$data/game/v$to" "$home/data/Solvane"
      done
    done
    rm -rf "$run/home-update"
  done
  rm -rf "$base"
fi

# --- Yardsticks: per-file binary patches of the same pairs ----------------------------
# Every file of the new version that the old one lacks or holds otherwise:
# `zstd --patch-from` (window as large as the file) and `xdelta3` with a source
# window as large as the old file and lzma for what it adds; a new file is
# compressed alone. Encoding runs two files at a time; decoding is timed.
encode_pair() {  # OLD NEW OUT_PREFIX LEVEL
  local old=$1 new=$2 out=$3 level=$4 size window=27
  size=$(stat -c %s "$new")
  [[ -e $old ]] && size=$(( size > $(stat -c %s "$old") ? size : $(stat -c %s "$old") ))
  while (( (1 << window) < size && window < 31 )); do window=$((window + 1)); done
  if [[ -e $old ]]; then
    zstd -q -f "-$level" --long=$window --patch-from="$old" "$new" -o "$out.zst" 2>/dev/null
    xdelta3 -e -9 -f -S lzma -B "$(( (1 << window) ))" -s "$old" "$new" "$out.xd3"
  else
    zstd -q -f "-$level" --long=$window "$new" -o "$out.zst" 2>/dev/null
    xdelta3 -e -9 -f -S lzma "$new" "$out.xd3"
  fi
  echo "$window" > "$out.window"
}
export -f encode_pair
records=$yardstick_records
for to in ${SOLVANE_BENCH_UPDATES:-2 3}; do
  [[ $part == launcher ]] && break
  pairs="$run/pairs-1-$to.tsv"
  patches="$run/patches-1-$to"
  mkdir -p "$patches"
  : > "$pairs"
  n=0
  while read -r path; do
    old="$data/game/v1/$path"
    new="$data/game/v$to/$path"
    [[ -e $old ]] && cmp -s "$old" "$new" && continue
    n=$((n + 1))
    printf '%s\t%s\t%s\t%s\n' "$old" "$new" "$patches/$n" "$path" >> "$pairs"
  done < <(cd "$data/game/v$to" && find . -type f | sed 's|^\./||' | sort)
  say "Yardsticks 1 -> $to: $(wc -l < "$pairs") changed or new files (zstd -$zstd_level)"
  cut -f1-3 "$pairs" | tr '\t' '\n' |
    xargs -d '\n' -n 3 -P 2 bash -c 'encode_pair "$1" "$2" "$3" '"$zstd_level" _
  for tool in zstd xdelta3; do
    script="$run/decode-$tool-1-$to.sh"
    echo "set -e" > "$script"
    : > "$script.check"
    while IFS=$'\t' read -r old new out _; do
      if [[ $tool == zstd ]]; then
        from=""
        [[ -e $old ]] && from="--patch-from=$old"
        decode="zstd -q -d --long=$(cat "$out.window") $from"
        # Timed: each file decoded to the disk and removed again (disk space).
        echo "$decode -f '$out.zst' -o '$out.out' && rm '$out.out'" >> "$script"
        # Checked afterwards, untimed: the decoded bytes are the new file's.
        echo "$decode -c '$out.zst' | cmp -s - '$new'" >> "$script.check"
      else
        from=""
        [[ -e $old ]] && from="-s '$old'"
        echo "xdelta3 -d -f $from '$out.xd3' '$out.out' && rm '$out.out'" >> "$script"
        echo "xdelta3 -d -c $from '$out.xd3' | cmp -s - '$new'" >> "$script.check"
      fi
    done < "$pairs"
    ext=$([[ $tool == zstd ]] && echo zst || echo xd3)
    bytes=$(cut -f3 "$pairs" | sed "s|\$|.$ext|" | xargs -d '\n' stat -c %s |
      awk '{ s += $1 } END { print s + 0 }')
    sync
    $python "$here/measure.py" --record "$records" --log "$run/commands.log" --case "update-1-$to" \
      --rep 1 --who "$tool" --timeout 3600 --extra "{\"patch_bytes\": $bytes}" -- bash "$script"
    bash -e "$script.check" || { echo "$tool decoded a file wrong: $script.check" >&2; exit 1; }
  done
done

say "Results ($scale, zstd -$zstd_level)"
$python "$here/patch_report.py" "$zstd_level" "$launcher_records" "$yardstick_records" |
  tee "$run/report.txt"
rm -rf "$run"/patches-1-*
