#!/usr/bin/env bash
# The old shell pipeline yardstick (an extra row): one file at a time, each archive downloaded
# with curl -o, checked with sha256sum, unpacked with gzip -dc, then removed.
#   shell_update_serial.sh MANIFEST BASE_URL DEST CA_FILE
set -euo pipefail
manifest=$1 base=$2 dest=$3 ca=$4
while IFS=$'\t' read -r path remote sha; do
  archive="$dest/$path.gz"
  mkdir -p "$(dirname "$archive")"
  curl -sS --fail --cacert "$ca" -o "$archive" "$base/$remote"
  echo "$sha  $archive" | sha256sum --check --quiet --strict
  gzip -dc "$archive" > "$dest/$path"
  rm "$archive"
done < "$manifest"
