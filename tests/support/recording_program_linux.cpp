/*
 * Writes the recording program as a shell script that prints its start data as the key=value lines
 * waitForRecord parses.
 */
#include "support/recording_program.h"

#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;

namespace {

// The 1500 tries of 0.02 s make up the 30 s of holding. The temporary file lies beside the record,
// so the mv stays within one folder and is a plain rename.
constexpr std::string_view kScript = R"sh(#!/bin/sh
record="$SOLVANE_RECORD_FILE"
released=no
if [ -n "$SOLVANE_RECORD_HOLD" ]; then
  tries=0
  while [ $tries -lt 1500 ]; do
    if [ -e "$record.go" ]; then released=yes; break; fi
    sleep 0.02
    tries=$((tries + 1))
  done
fi
{
  printf 'released=%s\n' "$released"
  for argument in "$@"; do printf 'arg=%s\n' "$argument"; done
  printf 'cwd=%s\n' "$(pwd)"
  printf 'uid=%s\n' "$(id -u)"
  printf 'gid=%s\n' "$(id -g)"
  printf 'groups=%s\n' "$(id -G)"
  printf 'sid=%s\n' "$(ps -o sid= -p $$ | tr -d ' ')"
} > "$record.tmp" && mv "$record.tmp" "$record"
)sh";

}  // namespace

void writeRecordingProgram(const fs::path& path) {
  writeFile(path, kScript);
  // By default fs::permissions replaces the whole mode, so neither the umask nor the execute bits
  // of an overwritten file show in the result.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

}  // namespace solvane::test
