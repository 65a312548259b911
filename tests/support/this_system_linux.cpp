/*
 * Holds the errno values and device path that tests expect on Linux, and sets errno for code that
 * reads it right afterwards.
 */
#include <cerrno>

#include "support/this_system.h"

namespace solvane::test {

const ThisSystem kThisSystem{
    .diskFull = ENOSPC,
    .missingFolder = ENOENT,
    .fileForFolder = ENOTDIR,
    .startMissing = ENOENT,
    .startFolder = EACCES,
    .startNotAProgram = ENOEXEC,
    .fullDevice = L"/dev/full",
    .fullDeviceAsWritten = "/dev/full",
    .makesSymbolicLinks = true,
    .locksHeldFiles = false,
};

void leaveSystemError(int code) { errno = code; }

}  // namespace solvane::test
