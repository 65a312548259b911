#!/usr/bin/env bash
# Checks every tracked C++ file under src/, tests/, tools/ and fuzz/ against the
# repository's .clang-format without changing anything. Lists the files that
# differ and exits 1; exits 0 when all match. CLANG_FORMAT picks the binary.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-}
if [[ -z $clang_format ]]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then
      clang_format=$candidate
      break
    fi
  done
fi
if [[ -z $clang_format ]]; then
  echo "check_format: clang-format not found (Debian package clang-format)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                                     'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
differing=()
for file in "${files[@]}"; do
  # A tracked file deleted in the work tree is not ours to judge.
  [[ -f $file ]] || continue
  if ! report=$("$clang_format" --style=file --dry-run --Werror "$file" 2>&1); then
    if [[ $report != *"[-Wclang-format-violations]"* ]]; then
      printf '%s\n' "$report" >&2
      echo "check_format: $clang_format failed on $file" >&2
      exit 2
    fi
    differing+=("$file")
  fi
done

if ((${#differing[@]})); then
  printf '%s\n' "${differing[@]}"
  echo "check_format: ${#differing[@]} file(s) differ from .clang-format" \
       "(fix with: $clang_format -i <file>)" >&2
  exit 1
fi
