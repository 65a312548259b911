#!/usr/bin/env bash
# The shell pipeline yardstick: one curl for every archive with PARALLEL
# transfers in flight (multiplexed over HTTP/2 like the launcher's), then two
# workers at a time checking each archive with `openssl dgst -sha256` and
# unpacking it with `igzip -d` (which removes the archive), then a flush of
# DEST's file system.
#   shell_update.sh MANIFEST BASE_URL DEST CA_FILE PARALLEL
set -euo pipefail
manifest=$1 base=$2 dest=$3 ca=$4 parallel=$5
mkdir -p "$dest"
config="$dest.curl"
# The folders and curl's list of transfers, each made by one process.
awk -F'\t' -v d="$dest" '{ n = split($1, parts, "/"); f = d; for (i = 1; i < n; ++i) f = f "/" parts[i]; print f }' \
  "$manifest" | sort -u | tr '\n' '\0' | xargs -0 mkdir -p
awk -F'\t' -v b="$base" -v d="$dest" \
  '{ printf "url = \"%s/%s\"\noutput = \"%s/%s.gz\"\n", b, $2, d, $1 }' "$manifest" > "$config"
curl -sS --fail --parallel --parallel-max "$parallel" --cacert "$ca" -K "$config"
rm -f "$config"
# Two halves, each checked by one openssl and unpacked by one igzip.
check_and_unpack() {  # MANIFEST_PART
  local sums="$1.sums"
  cut -f1,3 "$1" | awk -F'\t' -v d="$dest" '{ print $2 " *" d "/" $1 ".gz" }' > "$sums.expected"
  cut -f1 "$1" | sed "s|^|$dest/|; s|\$|.gz|" | tr '\n' '\0' |
    xargs -0 openssl dgst -sha256 -r > "$sums"
  cmp -s "$sums" "$sums.expected" || { echo "digest mismatch in $1" >&2; return 1; }
  cut -f1 "$1" | sed "s|^|$dest/|; s|\$|.gz|" | tr '\n' '\0' | xargs -0 igzip -d -f -q --rm
  rm -f "$sums" "$sums.expected"
}
parts="$dest.parts"
mkdir -p "$parts"
split -n l/2 "$manifest" "$parts/part."
status=0
pids=()
for part in "$parts"/part.*; do
  check_and_unpack "$part" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
rm -rf "$parts"
sync -f "$dest"
exit $status
