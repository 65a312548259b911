#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs
# each one for the given number of seconds (default 20) on a copy of its seed
# corpus in fuzz/corpus/. Exits non-zero if any target reports a finding:
# crash, sanitizer report, leak, hang or running out of memory.
#
#   scripts/run_fuzz.sh [seconds]
#
# FUZZ_JOBS sets how many targets run at once (default: the number of CPUs).
# Each run keeps its log, the inputs it added and any crashing input under
# build-fuzz/fuzz-runs/<target>/; the seeds in the repository are never written.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi

packages=(clang libclang-rt-14-dev llvm-14 cmake make pkg-config openssl gzip
          libcurl4-openssl-dev libssl-dev zlib1g-dev libisal-dev)
source scripts/ensure_packages.sh
ensure_packages "${packages[@]}"

build=build-fuzz
cpus=$(nproc)
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOLVANE_FUZZ=ON -DSOLVANE_BUILD_UI=OFF -DSOLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target solvane_fuzzers -j "$cpus"

# Target and the longest input it is given.
targets=(
  ini_reader:4096
  launcher_state:4096
  checksum_list:8192
  checksum_list_gzip:8192
  signed_document:4096
  versions_tokens:256
  gunzip:4096
  installed_files:4096
  patch_info:4096
  chunk_index:8192
  proxy_settings:2048
)

runs="$build/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs"
# The targets rewrite small files on every input; on a disk file system that
# waits for the disk, so their scratch folders go to memory when possible.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  scratch=$(mktemp -d /dev/shm/solvane-fuzz-runs.XXXXXX)
else
  scratch=$(mktemp -d "$runs/scratch.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[[ -x $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

run_target() {
  local name=$1 max_len=$2
  local work="$runs/$name"
  mkdir -p "$work/corpus" "$scratch/$name"
  cp -R "fuzz/corpus/$name/." "$work/corpus/"
  # The targets keep their scratch game folders under TMPDIR.
  local status=0
  TMPDIR="$scratch/$name" "$build/fuzz/${name}_fuzzer" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 ||
    status=$?
  echo "$status" >"$work/status"
}

jobs=${FUZZ_JOBS:-$cpus}
echo "Fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time"
for entry in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "${entry%%:*}" "${entry##*:}" &
done
wait

failed=0
for entry in "${targets[@]}"; do
  name=${entry%%:*}
  work="$runs/$name"
  status=$(cat "$work/status" 2>/dev/null || echo missing)
  runs_done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 || true)
  if [[ $status == 0 ]]; then
    printf '%-16s ok      %s runs, %s exec/s, %s\n' "$name" "${runs_done:-?}" "${rate:-?}" \
      "${coverage:-cov: ?}"
  else
    failed=1
    printf '%-16s FAILED  exit status %s; log %s\n' "$name" "$status" "$work/log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)|runtime error' \
      "$work/log" | head -n 8 | sed 's/^/    /' || true
  fi
done
exit "$failed"
