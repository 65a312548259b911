# The benchmark's cases about checking installed files and about the work of
# the Windows build; sourced by run.sh, which defines what they use (measure,
# measure_launcher, start_nginx, stop_pid, drop_caches, forget_game_version,
# the folders and tools).

# Installs the game of $1 (a data folder) into the home folder $2 with an
# update from an empty folder, unless the home holds it already.
install_game() {
  local site=$1 home=$2 name=$3
  [[ -f $home/data/Solvane/launcher.ini ]] && return 0
  start_nginx "$site/site" "$port" 0
  rm -rf "$home"
  measure_launcher "install-$name" 1 launcher "$home" $'status\t9\t' --timeout "$timeout_s"
  stop_pid "$nginx_pid"
}

# Every path of a data folder's manifest below the game folder $2.
game_file_list() {  # MANIFEST GAME_FOLDER OUT
  cut -f1 "$1" | sed "s|^|$2/|" > "$3"
}

# --- 1. Integrity scan vs the two-thread read with CRC-32 ----------------------
# The installed game is checked in full: launcher.ini loses its game_version,
# so the launcher fetches the list and checks every file, finds all intact
# and starts the game. The floor is the same files read by two threads, each
# computing the CRC-32 of what it reads with ISA-L (the launcher's check on its
# two threads); a single read() pass without CRC is shown beside it.
scan_case() {
  local main=$data/main
  install_game "$main" "$run/home-update" main
  local game_folder="$run/home-update/data/Solvane"
  local file_list="$run/game-files.txt"
  game_file_list "$main/manifest.tsv" "$game_folder" "$file_list"
  say "Integrity scan vs two threads reading with CRC-32, warm and cold cache, $reps repetitions"
  start_nginx "$main/site" "$port" 0
  "$reference" read "$file_list" >/dev/null  # warm up
  local temperature rep who order
  for temperature in warm cold; do
    for rep in $(seq "$reps"); do
      order=(launcher crc2 read)
      ((rep % 2 == 0)) && order=(read crc2 launcher)
      for who in "${order[@]}"; do
        forget_game_version "$game_folder"
        [[ $temperature == cold ]] && drop_caches "$file_list"
        case $who in
          launcher)
            measure_launcher "scan-$temperature" "$rep" launcher "$run/home-update" \
              $'status\t8\t' --timeout "$timeout_s"
            ;;
          crc2) measure "scan-$temperature" "$rep" crc2 -- "$reference" crc "$file_list" 2 ;;
          read) measure "scan-$temperature" "$rep" read -- "$reference" read "$file_list" ;;
        esac
      done
    done
  done
  stop_pid "$nginx_pid"
  echo "  cold cache by: $cache_method"
  echo "$cache_method" > "$run/cache_method"
}

# Which form of the checksum list the last launcher run took, from the lists
# the nginx of port $1 logged: "gzip" when only its gzip form came, else
# "sealed" (with "after gzip" when that was asked for and not taken).
list_form() {
  local log="$run/nginx-$1/lists.log"
  local gzip=no sealed=no
  grep -q 'checksums\.txt\.gz' "$log" 2>/dev/null && gzip=yes
  grep -q 'checksums\.txt?' "$log" 2>/dev/null && sealed=yes
  if [[ $sealed == no && $gzip == yes ]]; then
    echo gzip
  elif [[ $sealed == yes && $gzip == yes ]]; then
    echo "sealed after gzip"
  else
    echo sealed
  fi
}

# --- 6. Full check of 1,000 and of 100,000 small files ------------------------
# The cost per file is the difference of the two full checks (from fetching
# the checksum list to "checked and up to date") over the difference of their
# file counts; the peak memory is that of the check of the larger game. The
# list's opening is timed alone by the launcher's own code
# (solvane-bench-work open), on the cores the benchmark has.
many_files_case() {
  local few=$data/few many=$data/many
  install_game "$few" "$run/home-few" few
  install_game "$many" "$run/home-many" many
  local many_list="$run/many-files.txt"
  game_file_list "$many/manifest.tsv" "$run/home-many/data/Solvane" "$many_list"
  say "Full check of $(wc -l < "$few/manifest.tsv") and $(wc -l < "$many/manifest.tsv") files, warm and cold cache, $reps repetitions"
  local temperature rep who order
  for temperature in warm cold; do
    for rep in $(seq "$reps"); do
      order=(few many crc2)
      ((rep % 2 == 0)) && order=(crc2 many few)
      for who in "${order[@]}"; do
        [[ $temperature == cold ]] && drop_caches "$many_list"
        case $who in
          few | many)
            rm -f "$run/nginx-$port/lists.log"
            start_nginx "$data/$who/site" "$port" 0
            forget_game_version "$run/home-$who/data/Solvane"
            measure_launcher "check-$who-$temperature" "$rep" launcher "$run/home-$who" \
              $'status\t8\t' --timeout "$timeout_s" \
              --extra "{\"files\": $(wc -l < "$data/$who/manifest.tsv")}"
            stop_pid "$nginx_pid"
            echo "{\"case\": \"list-form\", \"rep\": $rep, \"who\": \"check-$who-$temperature\", \"form\": \"$(list_form "$port")\"}" >> "$records"
            ;;
          crc2)
            measure "check-many-$temperature" "$rep" crc2 -- "$reference" crc "$many_list" 2
            ;;
        esac
      done
    done
  done
  local version_folder="$many/site/patch/$version"
  for rep in $(seq "$reps"); do
    measure open-list "$rep" launcher-code --json-output -- "$work_tool" open \
      "$version_folder/checksums.txt" "$keys/public.pem" "$run/many-checksums.txt"
  done
  # The gzip form of the same list, taken by the digest of the opened text.
  if [[ -f $version_folder/checksums.txt.gz ]]; then
    local digest
    digest=$(sha256sum "$run/many-checksums.txt" | cut -c1-64)
    for rep in $(seq "$reps"); do
      measure open-list-gzip "$rep" launcher-code --json-output -- "$work_tool" open-gzip \
        "$version_folder/checksums.txt.gz" "$digest"
    done
  fi
}

# --- 7. The Windows build's work against the Linux build's --------------------
# solvane-bench-work, built from the same source for Linux and (cross-built
# with mingw-w64 and the libraries of scripts/mingw_deps.sh) for Windows, runs
# the launcher's own SHA-256, unpack and CRC-32 over the main game's archives:
# natively, and under Wine. Each reports the seconds its one thread spent in
# that work, so Wine's start and its round trips to the wineserver are not
# counted.
windows_case() {
  say "Windows build (under Wine) vs Linux build: SHA-256, unpack and CRC-32 of the main game's archives"
  local deps
  deps=$(bash "$root/scripts/mingw_deps.sh")
  local win="$work/win"
  cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DSOLVANE_MINGW_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-restrict "${launcher_args[@]}" >/dev/null
  cmake --build "$win" -j "$(nproc)" --target solvane-bench-work
  local windows_tool="$win/tools/bench_work/solvane-bench-work.exe"
  local inflater
  inflater=$(grep -E '^SOLVANE_USE_ISAL:' "$win/CMakeCache.txt" | cut -d= -f2)
  echo "  Windows build: SOLVANE_USE_ISAL=$inflater"
  echo "$inflater" > "$run/windows_isal"
  # shellcheck source=../scripts/wine_prefix.sh
  source "$root/scripts/wine_prefix.sh" "$work/wineprefix"
  # The list: archive, content size, archive SHA-256 and content CRC-32 of
  # every file, from the opened checksum list.
  local main=$data/main files="$data/main/site/patch/$version/files"
  "$work_tool" open "$main/site/patch/$version/checksums.txt" "$keys/public.pem" \
    "$run/main-checksums.txt" >/dev/null
  awk -F'\t' -v files="$files" 'NF == 5 { print files "/" $1 ".gz\t" $2 "\t" $5 "\t" toupper($4) }' \
    "$run/main-checksums.txt" > "$run/work-linux.txt"
  sed 's|^|Z:|' "$run/work-linux.txt" > "$run/work-windows.txt"
  wine "$windows_tool" unpack "Z:$run/work-windows.txt" "Z:$run/work-out.bin" >/dev/null  # warm up
  local rep who order
  for rep in $(seq "$reps"); do
    order=(linux windows)
    ((rep % 2 == 0)) && order=(windows linux)
    for who in "${order[@]}"; do
      if [[ $who == linux ]]; then
        measure work "$rep" linux --json-output -- "$work_tool" unpack "$run/work-linux.txt" \
          "$run/work-out.bin"
      else
        measure work "$rep" windows --json-output -- wine "$windows_tool" unpack \
          "Z:$run/work-windows.txt" "Z:$run/work-out.bin"
      fi
    done
  done
  rm -f "$run/work-out.bin"
  wine_prefix_stop_server
}
